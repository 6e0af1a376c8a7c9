/*
 * Checks the builder of location databases by reading its output back. Ranges go in by ascending
 * address through add, which refuses a bad one at once; build then returns the whole file as
 * bytes, or an error. The round trip opens those bytes with LocationDatabase and also looks into
 * the raw records, because the answers alone do not show whether texts are shared.
 */
#include "net/LocationDatabaseBuilder.h"

#include "net/LocationDatabase.h"

#include <gtest/gtest.h>

namespace {

// The Chinese texts are GBK bytes, two to a character. Their first bytes lie far above 0x01 and
// 0x02, so none can be taken for a mode byte.
const std::string kChina = "\xD6\xD0\xB9\xFA";   // 中国
const std::string kJapan = "\xC8\xD5\xB1\xBE";   // 日本
const std::string kBeijing = "\xB1\xB1\xBE\xA9"; // 北京

struct Row
{
    std::uint32_t start;
    std::uint32_t end;
    std::string country;
    std::string area;
};

// The location part of entry i, resolved from its record offset: the mode byte that stands there.
std::uint8_t ModeOf(const net::LocationDatabase& db, std::size_t i)
{
    const auto bytes = db.bytes();
    // The file starts with the offset of its index. An index entry has 7 bytes, a 4-byte start and
    // a 3-byte record offset, so for i = 2 the offset is read at first + 18. The record opens with
    // its 4-byte end address, which the last step skips.
    const std::uint32_t first = common::DecodeFixed32(bytes.data());
    const std::uint32_t record = common::DecodeFixed24(bytes.data() + first + 7 * i + 4);
    return bytes[record + 4];
}

TEST(LocationDatabaseBuilder, RoundTripsAndSharesTexts)
{
    const std::vector<Row> rows = {
        {0x01000000, 0x010000FF, kChina, kBeijing}, // first sight of both texts
        {0x01000100, 0x010001FF, kChina, kBeijing}, // the same pair: mode 1
        {0x01000300, 0x010003FF, kChina, "CN"},     // known country, new area
        {0x01000400, 0x010004FF, kJapan, ""},       // new country without area: plain text
        {0x01000500, 0x010005FF, kJapan, kBeijing}, // known country and area: two pointers
        {0x01000600, 0x01000600, kChina, ""},       // known country without area
        {0x01000700, 0x010007FF, "Same", "Same"},   // one new text as country and area
        {0x01000800, 0x010008FF, kBeijing, kBeijing}, // one known text as both
        {0x01000900, 0x010009FF, "Same", "Same"},   // the same pair again: mode 1
        {0xFFFFFF00, 0xFFFFFFFF, "Z", "CN"},        // up to the last address
    };
    net::LocationDatabaseBuilder builder;
    for (const auto& r : rows)
        ASSERT_TRUE(builder.add(r.start, r.end, r.country, r.area));
    EXPECT_EQ(builder.rangeCount(), rows.size());
    // These are kChina, kBeijing, "CN", kJapan, "Same" and "Z"; the empty areas do not count.
    EXPECT_EQ(builder.distinctTextCount(), 6u);
    auto bytes = builder.build();
    ASSERT_TRUE(bytes) << bytes.error().message;
    const net::LocationDatabase db(*bytes);
    ASSERT_EQ(db.entryCount(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto r = db.record(i);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->start, rows[i].start);
        EXPECT_EQ(r->end, rows[i].end);
        EXPECT_EQ(r->country, rows[i].country);
        EXPECT_EQ(r->area, rows[i].area);
        const std::string expected = rows[i].area.empty() ? rows[i].country : rows[i].country + " " + rows[i].area;
        EXPECT_EQ(db.lookup(rows[i].start), expected);
        EXPECT_EQ(db.lookup(rows[i].end), expected);
    }
    EXPECT_EQ(db.lookup(0x01000200), "-"); // the gap
    EXPECT_EQ(ModeOf(db, 1), 0x01);
    EXPECT_EQ(ModeOf(db, 2), 0x02);
    // A new country stands as text right after the end address, so its first byte, 0xC8, is found
    // where the other records have a mode.
    EXPECT_EQ(ModeOf(db, 3), static_cast<std::uint8_t>(kJapan[0]));

    // Each text stands in the file once.
    const std::string file(bytes->begin(), bytes->end());
    for (const auto& text : {kChina, kJapan, kBeijing, std::string("CN"), std::string("Same")}) {
        SCOPED_TRACE(text);
        // The closing zero is part of the search, so a longer text that merely begins the same
        // does not match.
        const auto at = file.find(text + '\0');
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(file.find(text + '\0', at + 1), std::string::npos);
    }
}

TEST(LocationDatabaseBuilder, RefusesBadRanges)
{
    struct Case
    {
        const char* name;
        Row row;
        const char* reason;
    } cases[] = {
        {"ends before it starts", {0x20, 0x1F, "A", ""}, "ends before"},
        {"overlaps the previous", {0x10, 0x30, "A", ""}, "previous"},
        {"starts where the previous ends", {0x1F, 0x30, "A", ""}, "previous"},
        {"before the previous", {0x00, 0x05, "A", ""}, "previous"},
        {"empty country", {0x20, 0x30, "", "x"}, "empty"},
        {"control byte", {0x20, 0x30, "A\x02", ""}, "control"},
        {"control byte in area", {0x20, 0x30, "A", "\x01x"}, "control"},
        {"country too long", {0x20, 0x30, std::string(256, 'a'), ""}, "longer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::LocationDatabaseBuilder builder;
        // With 0x10 to 0x1F taken, 0x20 is the first start allowed and 0x1F already overlaps. A
        // refused range must leave the count at one.
        ASSERT_TRUE(builder.add(0x10, 0x1F, "First", ""));
        const auto st = builder.add(c.row.start, c.row.end, c.row.country, c.row.area);
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().message.find(c.reason), std::string::npos) << st.error().message;
        EXPECT_EQ(builder.rangeCount(), 1u);
    }
    EXPECT_TRUE(net::LocationDatabaseBuilder().add(0, 0, std::string(255, 'a'), std::string(255, 'b')));
    EXPECT_FALSE(net::LocationDatabaseBuilder().build());
}

TEST(LocationDatabaseBuilder, RefusesMoreThan24BitOffsets)
{
    net::LocationDatabaseBuilder builder;
    // 70,000 distinct 250-byte texts need about 17.5 MB of records.
    std::string text(250, 'x');
    for (std::uint32_t i = 0; i < 70000; ++i) {
        std::snprintf(text.data(), 9, "%08u", i);
        // snprintf puts its closing zero at index 8, after the eight digits; the x goes back there
        // so that the text keeps 250 bytes with no zero inside.
        text[8] = 'x';
        ASSERT_TRUE(builder.add(i * 2, i * 2, text, ""));
    }
    // An offset of 24 bits reaches 16,777,215, and the texts alone take 17,500,000 bytes. add
    // accepts them all, so the limit shows only here.
    const auto bytes = builder.build();
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().message.find("24-bit"), std::string::npos);
}

} // namespace
