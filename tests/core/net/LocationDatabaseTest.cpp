#include "net/LocationDatabase.h"

#include "common/File.h"
#include "fakes/MemoryFiles.h"

#include "net/Address.h"
#include "net/LocationDatabaseBuilder.h"
#include "support/RawDatabase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

using testing_support::RawDatabase;

// GBK texts
const std::string kChina = "\xD6\xD0\xB9\xFA";   // 中国
const std::string kBeijing = "\xB1\xB1\xBE\xA9"; // 北京

constexpr std::uint32_t Key(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d;
}

// One range per record mode, with gaps between some of them.
common::Bytes AllModes()
{
    RawDatabase db;
    const auto china = db.text(kChina);
    const auto beijing = db.text(kBeijing);
    const auto spaces = db.text("   ");
    const auto trailing = db.text("Haidian  ");
    // An area part that is itself a redirection, for a chain of two.
    const auto areaHop = db.pointer(0x02, beijing);

    const auto plain = db.record(Key(10, 0, 0, 255));
    db.raw(std::string("Plain") + '\0' + "\x02\x01\x02\x03"); // bytes after the text are never read
    const auto mode2 = db.record(Key(10, 0, 1, 255));
    db.pointer(0x02, china);
    db.text(kBeijing);
    const auto mode1 = db.record(Key(10, 0, 2, 255));
    db.pointer(0x01, mode2 + 4);
    const auto chain = db.record(Key(10, 0, 3, 255));
    db.pointer(0x02, china);
    db.pointer(0x02, areaHop);
    const auto onlySpaces = db.record(Key(10, 0, 4, 255));
    db.pointer(0x02, china);
    db.pointer(0x02, spaces);
    const auto trailingSpaces = db.record(Key(10, 0, 5, 255));
    db.pointer(0x02, china);
    db.pointer(0x02, trailing);
    const auto mode1ToPlain = db.record(Key(10, 0, 6, 255));
    db.pointer(0x01, plain + 4);
    // A second 0x01 at a mode 1 target is the first byte of the text.
    const auto target = db.raw(std::string("\x01Xy") + '\0');
    const auto mode1Twice = db.record(Key(10, 0, 8, 255));
    db.pointer(0x01, target);
    // A 0x01 in the area part is a text byte, not a redirection.
    const auto area01 = db.record(Key(10, 0, 9, 255));
    db.pointer(0x02, china);
    db.text("\x01Z");
    const auto last = db.record(Key(200, 0, 0, 0) + 0xFFFF);
    db.text("Last");

    db.range(Key(10, 0, 0, 0), plain);
    db.range(Key(10, 0, 1, 0), mode2);
    db.range(Key(10, 0, 2, 0), mode1);
    db.range(Key(10, 0, 3, 0), chain);
    db.range(Key(10, 0, 4, 0), onlySpaces);
    db.range(Key(10, 0, 5, 0), trailingSpaces);
    db.range(Key(10, 0, 6, 0), mode1ToPlain);
    db.range(Key(10, 0, 8, 0), mode1Twice); // 10.0.7.x is a gap
    db.range(Key(10, 0, 9, 0), area01);
    db.range(Key(200, 0, 0, 0), last);
    return db.finish();
}

struct LookupCase
{
    std::uint32_t key;
    std::string text;
};

std::vector<LookupCase> AllModesCases()
{
    return {
        {Key(9, 255, 255, 255), "-"}, // below the first range
        {Key(0, 0, 0, 0), "-"},
        {Key(10, 0, 0, 0), "Plain"},  // a range's start
        {Key(10, 0, 0, 255), "Plain"}, // and its end
        {Key(10, 0, 1, 7), kChina + " " + kBeijing},
        {Key(10, 0, 2, 7), kChina + " " + kBeijing}, // mode 1 onto a mode 2 part
        {Key(10, 0, 3, 7), kChina + " " + kBeijing}, // area chain of two
        {Key(10, 0, 4, 7), kChina},                  // area of spaces: the separator goes too
        {Key(10, 0, 5, 7), kChina + " Haidian"},
        {Key(10, 0, 6, 7), "Plain"},
        {Key(10, 0, 7, 7), "-"}, // gap
        {Key(10, 0, 8, 7), "\x01Xy"},
        {Key(10, 0, 9, 7), kChina + " \x01Z"},
        {Key(10, 0, 10, 0), "-"},
        {Key(200, 0, 0, 0), "Last"}, // the last range of the file is found
        {Key(200, 0, 255, 255), "Last"},
        {Key(200, 1, 0, 0), "-"},
        {0xFFFFFFFF, "-"},
    };
}

TEST(LocationDatabase, EveryRecordModeAndRangeEdge)
{
    const net::LocationDatabase db(AllModes());
    EXPECT_EQ(db.entryCount(), 10u);
    for (const auto& c : AllModesCases()) {
        SCOPED_TRACE(net::DottedQuad(net::SwapBytes(c.key)));
        EXPECT_EQ(db.lookup(c.key), c.text);
        char buffer[net::kLocationTextSize];
        EXPECT_EQ(db.lookup(c.key, buffer, sizeof buffer), c.text.size());
        EXPECT_EQ(std::string(buffer), c.text);
    }
}

TEST(LocationDatabase, AgreesWithALinearScan)
{
    // The in-memory index against a scan of the ranges, and against the file's own index (a
    // database opened without the in-memory one). The shapes reach both forms of the index: ids
    // for fewer than 65536 distinct locations, the 24-bit parts themselves for more.
    struct Shape
    {
        const char* name;
        std::uint32_t seed;
        std::size_t texts;    // distinct texts drawn from; 0: every range its own
        std::uint64_t spread; // the largest gap and length
    } shapes[] = {
        {"sparse, every range its own text", 7, 0, 0x00FFFFFF},
        {"dense, 70,000 locations", 8, 0, 0xFFFF},
        {"dense, 12 shared locations", 9, 12, 0xFFFF},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Ranges dense in a few /16s and sparse elsewhere, with gaps, up to the top of the space.
        std::mt19937 rng(shape.seed);
        struct Range
        {
            std::uint32_t start, end;
            std::string text;
        };
        std::vector<Range> ranges;
        std::uint64_t at = 0x00010000;
        while (at < 0xFFFFFF00u && ranges.size() < 70000) {
            const std::uint64_t gap = rng() % 4 == 0 ? rng() % shape.spread : rng() % 3;
            const std::uint64_t length = rng() % 2 == 0 ? rng() % 16 : rng() % (shape.spread / 64);
            const std::uint64_t start = at + gap;
            const std::uint64_t end = std::min<std::uint64_t>(start + length, 0xFFFFFFFFu);
            if (start > 0xFFFFFFFFu)
                break;
            const std::size_t text = shape.texts == 0 ? ranges.size() : rng() % shape.texts;
            ranges.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end),
                "R" + std::to_string(text)});
            at = end + 1;
        }
        net::LocationDatabaseBuilder builder;
        for (const auto& r : ranges)
            ASSERT_TRUE(builder.add(r.start, r.end, r.text, ""));
        const auto bytes = builder.build();
        ASSERT_TRUE(bytes);
        const net::LocationDatabase db(*bytes);
        const net::LocationDatabase unindexed(*bytes, net::LocationDatabase::Index::Skip);
        EXPECT_TRUE(db.indexed());
        EXPECT_FALSE(unindexed.indexed());
        // At most 5 bytes a range, and the bucket table.
        EXPECT_LE(db.indexBytes(), 5 * 2 * ranges.size() + 4 * 65537 + 4 * 65536);
        const auto expected = [&](std::uint32_t key) -> std::string {
            auto it = std::upper_bound(
                ranges.begin(), ranges.end(), key, [](std::uint32_t k, const Range& r) { return k < r.start; });
            if (it == ranges.begin() || std::prev(it)->end < key)
                return "-";
            return std::prev(it)->text;
        };
        std::vector<std::uint32_t> keys = {0, 0xFFFFFFFF, 0x0000FFFF, 0x00010000};
        for (const auto& r : ranges) {
            for (std::uint32_t k : {r.start - 1, r.start, r.end, r.end + 1})
                keys.push_back(k);
        }
        for (int i = 0; i < 200000; ++i)
            keys.push_back(rng());
        for (std::uint32_t k : keys) {
            const std::string text = db.lookup(k);
            ASSERT_EQ(text, expected(k)) << std::hex << k;
            ASSERT_EQ(text, unindexed.lookup(k)) << std::hex << k;
        }
    }
}

TEST(LocationDatabase, LongTextsAreCutAtCharacterBoundaries)
{
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += kChina.substr(0, 2); // 400 bytes of 中
    RawDatabase raw;
    const auto longCountry = raw.text("A" + wide);
    const auto country250 = raw.text(wide.substr(0, 250));
    const auto r1 = raw.record(Key(1, 0, 0, 255));
    raw.pointer(0x02, longCountry);
    raw.text("area");
    const auto r2 = raw.record(Key(1, 0, 1, 255));
    raw.pointer(0x02, country250);
    raw.text(kBeijing + "x");
    const auto r3 = raw.record(Key(1, 0, 2, 255));
    raw.raw(wide); // a plain text that runs to the end of the records
    raw.range(Key(1, 0, 0, 0), r1);
    raw.range(Key(1, 0, 1, 0), r2);
    raw.range(Key(1, 0, 2, 0), r3);
    const net::LocationDatabase db(raw.finish());

    struct Case
    {
        const char* name;
        std::uint32_t key;
        std::size_t capacity;
        std::string text;
    } cases[] = {
        {"country fills the buffer", Key(1, 0, 0, 1), 256, "A" + wide.substr(0, 254)},
        {"area cut to what is left", Key(1, 0, 1, 1), 256, wide.substr(0, 250) + " " + kBeijing},
        {"text without NUL before the index", Key(1, 0, 2, 1), 256, wide.substr(0, 254)},
        {"small buffer", Key(1, 0, 1, 1), 4, wide.substr(0, 2)},
        {"just room for the separator", Key(1, 0, 1, 1), 252, wide.substr(0, 250)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(c.capacity, '\x7F');
        EXPECT_EQ(db.lookup(c.key, buffer.data(), buffer.size()), c.text.size());
        EXPECT_EQ(std::string(buffer.data()), c.text);
    }
}

TEST(LocationDatabase, TextsAroundTheBlockLengthAgreeWithTheirRecords)
{
    // A lookup copies texts in 16-byte blocks when each ends within one and the file holds the
    // block, and goes the general way otherwise: every length either side of that, texts ending
    // at the file's last byte or running into it, and buffers either side of two blocks.
    const std::size_t lengths[] = {0, 1, 7, 8, 9, 14, 15, 16, 17, 31};
    const auto textOf = [](std::size_t n, char fill) {
        std::string t(n, fill);
        if (n >= 2)
            t[n - 1] = ' '; // a trailing space to trim
        return t;
    };
    RawDatabase raw;
    std::vector<std::uint32_t> records;
    for (std::size_t c : lengths) {
        for (std::size_t a : lengths) {
            const auto country = raw.text(textOf(c, 'c'));
            records.push_back(raw.record(0)); // ends filled in below
            raw.pointer(0x02, country);
            raw.text(textOf(a, 'a'));
        }
        records.push_back(raw.record(0)); // a plain country, no area
        raw.text(textOf(c, 'p'));
    }
    // Two more whose texts lie after the index, the last bytes of the file: one with its NUL as
    // the last byte, one without a NUL at all.
    // The two records take 12 and 8 bytes, then the index 7 a range.
    const std::uint32_t afterIndex = raw.pos() + 20 + 7 * static_cast<std::uint32_t>(records.size() + 2);
    const std::string tail1 = std::string("Tail") + '\0';
    const std::string tail2 = "End ";
    records.push_back(raw.record(0));
    raw.pointer(0x02, afterIndex);
    raw.pointer(0x02, afterIndex + static_cast<std::uint32_t>(tail1.size()));
    records.push_back(raw.record(0));
    raw.pointer(0x01, afterIndex + static_cast<std::uint32_t>(tail1.size()));
    for (std::size_t i = 0; i < records.size(); ++i)
        raw.range(Key(1, 0, static_cast<std::uint8_t>(i), 0), records[i]);
    common::Bytes bytes = raw.finish();
    ASSERT_EQ(bytes.size(), afterIndex);
    bytes.insert(bytes.end(), tail1.begin(), tail1.end());
    bytes.insert(bytes.end(), tail2.begin(), tail2.end());
    // The ends, now that the offsets are fixed.
    for (std::uint32_t r : records)
        common::EncodeFixed32(bytes.data() + r, 0xFFFFFFFF);

    const net::LocationDatabase db(bytes);
    ASSERT_TRUE(db.indexed());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint32_t key = Key(1, 0, static_cast<std::uint8_t>(i), 9);
        const auto record = db.record(i);
        ASSERT_TRUE(record);
        std::string full(record->country);
        if (!record->area.empty())
            full += " " + std::string(record->area);
        while (!full.empty() && full.back() == ' ')
            full.pop_back();
        for (std::size_t capacity : {2, 9, 32, 33, 34, 256}) {
            std::vector<char> buffer(capacity + 1, '\x7F');
            const std::size_t n = db.lookup(key, buffer.data(), capacity);
            // Every text here is ASCII, so a cut is a plain prefix (spaces at the cut trimmed).
            std::string expected = full.substr(0, capacity - 1);
            while (!expected.empty() && expected.back() == ' ')
                expected.pop_back();
            EXPECT_EQ(std::string(buffer.data()), expected) << capacity;
            EXPECT_EQ(n, expected.size());
            EXPECT_EQ(buffer[capacity], '\x7F') << capacity;
        }
    }
    EXPECT_EQ(db.lookup(Key(1, 0, static_cast<std::uint8_t>(records.size() - 2), 0)), "Tail End");
    EXPECT_EQ(db.lookup(Key(1, 0, static_cast<std::uint8_t>(records.size() - 1), 0)), "End");
}

TEST(LocationDatabase, DamagedFilesAnswerDash)
{
    RawDatabase raw;
    const auto country = raw.text("Country");
    const auto good = raw.record(Key(1, 0, 0, 255));
    raw.pointer(0x02, country);
    raw.text("Area");
    const auto selfLoop = raw.record(Key(1, 0, 1, 255));
    raw.pointer(0x02, country);
    const auto loopAt = raw.pos();
    raw.pointer(0x02, loopAt); // the area redirects to itself
    const auto twoLoopA = raw.record(Key(1, 0, 2, 255));
    raw.pointer(0x02, country);
    const auto hopA = raw.pos();
    raw.pointer(0x02, hopA + 4);
    raw.pointer(0x02, hopA);
    const auto badCountry = raw.record(Key(1, 0, 3, 255));
    raw.pointer(0x02, 0xFFFFFF);
    const auto badMode1 = raw.record(Key(1, 0, 4, 255));
    raw.pointer(0x01, 0xFFFFF0);
    const auto badArea = raw.record(Key(1, 0, 5, 255));
    raw.pointer(0x02, country);
    raw.pointer(0x02, 0xABCDEF);
    raw.range(Key(1, 0, 0, 0), good);
    raw.range(Key(1, 0, 1, 0), selfLoop);
    raw.range(Key(1, 0, 2, 0), twoLoopA);
    raw.range(Key(1, 0, 3, 0), badCountry);
    raw.range(Key(1, 0, 4, 0), badMode1);
    raw.range(Key(1, 0, 5, 0), badArea);
    raw.range(Key(1, 0, 6, 0), 0xFFFFFE); // record outside the file
    const common::Bytes bytes = raw.finish();
    const net::LocationDatabase db(bytes);
    struct Case
    {
        const char* name;
        std::uint32_t key;
        const char* text;
    } cases[] = {
        {"intact", Key(1, 0, 0, 1), "Country Area"},
        {"area redirects to itself", Key(1, 0, 1, 1), "-"},
        {"area loop of two", Key(1, 0, 2, 1), "-"},
        {"country pointer outside", Key(1, 0, 3, 1), "-"},
        {"mode 1 pointer outside", Key(1, 0, 4, 1), "-"},
        {"area pointer outside", Key(1, 0, 5, 1), "-"},
        {"record outside", Key(1, 0, 6, 1), "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db.lookup(c.key), c.text);
    }

    // Every truncation: no read past the end, and only "-" or the intact answer.
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        SCOPED_TRACE(size);
        const net::LocationDatabase cut(common::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)));
        for (const auto& c : cases) {
            const std::string text = cut.lookup(c.key);
            EXPECT_TRUE(text == "-" || text == c.text) << text;
        }
    }
}

TEST(LocationDatabase, HeadersThatPointAnywhere)
{
    const common::Bytes good = AllModes();
    const auto withHeader = [&](std::uint32_t first, std::uint32_t last) {
        common::Bytes b = good;
        common::EncodeFixed32(b.data(), first);
        common::EncodeFixed32(b.data() + 4, last);
        return b;
    };
    const std::uint32_t first = common::DecodeFixed32(good.data());
    struct Case
    {
        const char* name;
        common::Bytes bytes;
        std::size_t entries;
        bool truncated;
    } cases[] = {
        {"intact", good, 10, false},
        {"shorter than the header", common::Bytes(good.begin(), good.begin() + 7), 0, false},
        {"index beyond the file", withHeader(0xFFFFFFF0, 0xFFFFFFFF), 0, false},
        {"last before first", withHeader(first, first - 7), 0, false},
        {"index declared longer than the file", withHeader(first, 0xFFFFFFFF), 10, true},
        {"one entry", withHeader(first, first), 1, false},
        {"index cut mid-entry", common::Bytes(good.begin(), good.end() - 3), 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const net::LocationDatabase db(c.bytes);
        EXPECT_EQ(db.entryCount(), c.entries);
        EXPECT_EQ(db.indexTruncated(), c.truncated);
        for (const auto& l : AllModesCases())
            EXPECT_LE(db.lookup(l.key).size(), net::kMaxLocationText);
    }
    EXPECT_EQ(net::LocationDatabase().lookup(Key(10, 0, 0, 1)), "-");
}

TEST(LocationDatabase, SingleByteFlipsStayInBounds)
{
    const common::Bytes good = AllModes();
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (std::uint8_t v : {0x00, 0x01, 0x02, 0x7F, 0xFF}) {
            common::Bytes b = good;
            b[i] = v;
            const net::LocationDatabase db(std::move(b));
            for (const auto& c : AllModesCases()) {
                char buffer[net::kLocationTextSize];
                const std::size_t n = db.lookup(c.key, buffer, sizeof buffer);
                ASSERT_LE(n, net::kMaxLocationText) << "byte " << i;
                ASSERT_EQ(std::strlen(buffer), n) << "byte " << i;
            }
        }
    }
}

TEST(LocationDatabase, UnresolvedAddressIsNoQuery)
{
    RawDatabase raw;
    const auto r = raw.record(0xFFFFFFFF);
    raw.text("Everywhere");
    raw.range(0, r);
    const net::LocationDatabase db(raw.finish());
    EXPECT_EQ(db.lookup(0xFFFFFFFF), "Everywhere");
    EXPECT_EQ(net::LocateAddress(db, net::kNoAddress), "-");
    EXPECT_EQ(net::LocateAddress(db, net::SwapBytes(Key(1, 2, 3, 4))), "Everywhere");
}

class ProcessDatabase : public testing::Test
{
protected:
    void TearDown() override { net::FreeLocationDatabase(); }
    testing_support::TempDir dir;
};

TEST_F(ProcessDatabase, LoadLookupFreeAndReload)
{
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 0, 1)), "-"); // before any load
    EXPECT_TRUE(net::LocationDatabaseBytes().empty());

    const common::Bytes bytes = AllModes();
    dir.write("Lociram.Dat", std::string(bytes.begin(), bytes.end()));
    std::filesystem::permissions(dir.file("Lociram.Dat"), std::filesystem::perms::owner_read);
    ASSERT_TRUE(net::LoadLocationDatabase(dir.file("Lociram.Dat"))); // read-only file loads
    EXPECT_EQ(net::LocationDatabaseBytes().size(), bytes.size());
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 0, 1)), "Plain");
    EXPECT_STREQ(net::LookupLocation(Key(200, 0, 0, 1)), "Last");

    // A second load while loaded does not touch the file.
    EXPECT_TRUE(net::LoadLocationDatabase(dir.file("missing")));
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 0, 1)), "Plain");

    net::FreeLocationDatabase();
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 0, 1)), "-");
    EXPECT_EQ(net::LoadedLocationDatabase(), nullptr);

    RawDatabase other;
    const auto r = other.record(Key(10, 0, 0, 255));
    other.text("Other");
    other.range(Key(10, 0, 0, 0), r);
    const auto otherBytes = other.finish();
    std::filesystem::permissions(dir.file("Lociram.Dat"), std::filesystem::perms::owner_all);
    dir.write("Lociram.Dat", std::string(otherBytes.begin(), otherBytes.end()));
    ASSERT_TRUE(net::LoadLocationDatabase(dir.file("Lociram.Dat")));
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 0, 1)), "Other");
}

// Ranges of 256 addresses from 10.0.0.0 on, each named tag plus its number: many pages of index.
common::Bytes Numbered(const std::string& tag, int ranges)
{
    net::LocationDatabaseBuilder builder;
    for (int i = 0; i < ranges; ++i) {
        const std::uint32_t start = Key(10, 0, 0, 0) + std::uint32_t(i) * 256;
        EXPECT_TRUE(builder.add(start, start + 255, tag + std::to_string(i), ""));
    }
    return *builder.build();
}

// Files that map nothing (here the memory fake) are read whole through the same object.
TEST(LocationDatabase, MapReadsWhatItsFilesCannotMap)
{
    testing_support::MemoryFiles files;
    const auto bytes = Numbered("m", 30);
    files.put("Lociram.Dat", std::string(bytes.begin(), bytes.end()));
    const auto db = net::LocationDatabase::Map("Lociram.Dat", files);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(db->lookup(Key(10, 0, 11, 7)), "m11");
    EXPECT_FALSE(db->stale());
    const auto missing = net::LocationDatabase::Map("Other.Dat", files);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, common::ErrorCode::NotFound);
}

TEST_F(ProcessDatabase, AMappedDatabaseFollowsItsFile)
{
    const std::string file = dir.file("Lociram.Dat");
    const auto first = Numbered("a", 3000);
    ASSERT_TRUE(common::WriteFile(file, first, common::Durability::Unsynced));
    ASSERT_TRUE(net::MapLocationDatabase(file));
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 11, 7)), "a11");
    // The same answers as the database read whole, with and without its index.
    const auto read = net::LocationDatabase::Load(file);
    ASSERT_TRUE(read);
    for (std::uint32_t ip = Key(9, 255, 255, 0); ip < Key(10, 0, 12, 0); ip += 97) {
        SCOPED_TRACE(ip);
        EXPECT_EQ(net::LoadedLocationDatabase()->lookup(ip), read->lookup(ip));
    }

    // Replaced, as the builder replaces it, which an open database must not stop (Windows reads
    // the file whole for that): the next lookup opens the new file.
    ASSERT_TRUE(common::WriteFile(file, Numbered("b", 3000), common::Durability::Unsynced));
#ifndef _WIN32
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 11, 7)), "b11");
    // Cut short in place under the mapping: the walk meets missing pages and reads zeros, and the
    // database says it is stale instead of bringing the program down.
    const auto db = net::LoadedLocationDatabase();
    std::filesystem::resize_file(file, 100);
    (void)db->lookup(Key(10, 0, 11, 7));
    EXPECT_EQ(db->lookup(Key(10, 11, 0, 0)), "-");
    EXPECT_TRUE(db->stale());
    // Too short now to hold an entry: opened again, it answers "-".
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 11, 7)), "-");
    // Written again in place (as `cp` does): found again.
    dir.write("Lociram.Dat", [] {
        const auto c = Numbered("c", 3000);
        return std::string(c.begin(), c.end());
    }());
    ASSERT_TRUE(net::MapLocationDatabase(file));
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 11, 7)), "c11");
#endif
    // Freed, it is gone for good: a later change of the file loads nothing by itself.
    net::FreeLocationDatabase();
    ASSERT_TRUE(common::WriteFile(file, first, common::Durability::Unsynced));
    EXPECT_STREQ(net::LookupLocation(Key(10, 0, 11, 7)), "-");
}

TEST_F(ProcessDatabase, FilesThatDoNotLoad)
{
    dir.write("empty", "");
    struct Case
    {
        std::string path;
        common::ErrorCode code;
    } cases[] = {
        {dir.file("missing"), common::ErrorCode::NotFound},
        {dir.file("empty"), common::ErrorCode::Corruption},
        {dir.path().string(), common::ErrorCode::IoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (const auto load : {&net::LoadLocationDatabase, &net::MapLocationDatabase}) {
            const auto st = load(c.path);
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().code, c.code);
            EXPECT_EQ(net::LoadedLocationDatabase(), nullptr);
            EXPECT_STREQ(net::LookupLocation(0), "-");
        }
    }
}

} // namespace
