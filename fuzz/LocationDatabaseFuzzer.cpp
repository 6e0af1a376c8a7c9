// The location database on arbitrary bytes: the first byte gives a length L (0..200), the next L
// bytes are the region search's text, the rest is the database file.
//  - record(i) of every entry stays inside the file: NUL-free texts of at most 255 bytes;
//  - lookup, the process-wide LookupLocation and a small-buffer lookup agree, each result a NUL-free
//    text within its buffer, "-" or the country (and area) of the range a linear scan finds;
//  - SearchRegion ignores an empty or 200-byte text and otherwise writes one line per record a
//    plain scan matches, then the summary; a text without a GBK form matches nothing.
#include "common/Text.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "net/RegionSearch.h"
#include "support/FuzzCheck.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A linear scan over every entry costs entries x addresses; above this the index is only sampled.
constexpr std::size_t kLinearLimit = 256;

bool ascending(const net::LocationDatabase& db)
{
    for (std::size_t i = 1; i < db.entryCount(); ++i)
        if (db.startAddress(i) < db.startAddress(i - 1))
            return false;
    return true;
}

// The lookup's text for a record, built the long way: country, a space and the area, cut to 255
// bytes at character boundaries, trailing spaces removed.
std::string expectedText(const net::LocationRecord& r)
{
    std::string text(r.country.substr(0, common::GbkPrefixLength(r.country, net::kMaxLocationText)));
    if (!r.area.empty() && text.size() < net::kMaxLocationText) {
        text += ' ';
        text.append(r.area.substr(0, common::GbkPrefixLength(r.area, net::kMaxLocationText - text.size())));
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

void checkLookup(const net::LocationDatabase& db, std::uint32_t ipKey, bool linear)
{
    const std::string text = db.lookup(ipKey);
    FUZZ_CHECK(text.size() <= net::kMaxLocationText && text.find('\0') == std::string::npos);
    FUZZ_CHECK(text == net::LookupLocation(ipKey));

    // Every smaller buffer holds a prefix of the full answer.
    for (std::size_t capacity : {2, 3, 8, 64}) {
        char small[64 + 1];
        std::memset(small, 'x', sizeof small);
        const std::size_t n = db.lookup(ipKey, small, capacity);
        FUZZ_CHECK(n < capacity && small[n] == '\0' && small[capacity] == 'x');
        FUZZ_CHECK(std::strlen(small) == n && text.compare(0, n, small, n) == 0);
    }

    if (!linear)
        return;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < db.entryCount(); ++i)
        if (db.startAddress(i) <= ipKey)
            found = i;
    FUZZ_CHECK(db.findEntry(ipKey) == found);
    std::optional<net::LocationRecord> r;
    if (found)
        r = db.record(*found);
    if (!r || r->end < ipKey)
        FUZZ_CHECK(text == net::kNoLocation);
    else
        FUZZ_CHECK(text == expectedText(*r));
}

std::string column(std::uint32_t ipKey)
{
    std::string dotted = net::DottedQuad(net::SwapBytes(ipKey));
    dotted.resize(15, ' ');
    return dotted;
}

void checkSearch(const net::LocationDatabase& db, std::optional<std::string_view> gbk)
{
    std::vector<std::string> lines;
    const auto searched = net::SearchRegion(&db, gbk, lines);
    FUZZ_CHECK(searched.ok());
    const auto outcome = *searched;
    if (gbk && (gbk->empty() || gbk->size() >= net::kRegionInputLimit)) {
        FUZZ_CHECK(outcome == net::RegionSearchOutcome::Ignored && lines.empty());
        return;
    }
    FUZZ_CHECK(outcome == net::RegionSearchOutcome::Searched);
    std::size_t matched = 0;
    for (std::size_t i = 0; gbk && i < db.entryCount(); ++i) {
        const auto r = db.record(i);
        if (!r)
            continue;
        const bool inCountry = r->country.find(*gbk) != std::string_view::npos;
        const bool inArea = !r->area.empty() && r->area.find(*gbk) != std::string_view::npos;
        if (!inCountry && !inArea)
            continue;
        FUZZ_CHECK(matched < lines.size());
        const std::string& line = lines[matched++];
        // Two 15-column addresses and " - ", two spaces, the texts.
        FUZZ_CHECK(line.size() == 35 + r->country.size() + (r->area.empty() ? 0 : 2 + r->area.size()));
        FUZZ_CHECK(line.compare(35, r->country.size(), r->country) == 0);
        FUZZ_CHECK(line.compare(0, 18, column(r->start) + " - ") == 0 && line.compare(18, 15, column(r->end)) == 0);
    }
    // Then the empty line and the summary, or the summary and the failure line.
    FUZZ_CHECK(lines.size() == matched + 2);
    const std::string& summary = lines[matched == 0 ? matched : matched + 1];
    FUZZ_CHECK(matched == 0 || lines[matched].empty());
    FUZZ_CHECK(summary.find(" " + std::to_string(db.entryCount()) + " ") != std::string::npos);
    FUZZ_CHECK(summary.find(" " + std::to_string(matched) + " ") != std::string::npos);
    for (const auto& line : lines)
        FUZZ_CHECK(line.find('\0') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t textLength = std::min<std::size_t>(data[0] % (net::kRegionInputLimit + 1), size - 1);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, textLength);
    // The process-wide database is the one checked, so LookupLocation answers from the same bytes.
    net::SetLocationDatabase(net::LocationDatabase(common::Bytes(data + 1 + textLength, data + size)));
    static const net::LocationDatabase kEmpty;
    const auto loaded = net::LoadedLocationDatabase();
    const net::LocationDatabase& db = loaded ? *loaded : kEmpty;
    FUZZ_CHECK(db.bytes().size() == size - 1 - textLength);

    const std::size_t count = db.entryCount();
    FUZZ_CHECK(count * 7 <= db.bytes().size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto r = db.record(i);
        if (!r)
            continue;
        FUZZ_CHECK(r->start == db.startAddress(i));
        for (std::string_view t : {r->country, r->area}) {
            FUZZ_CHECK(t.size() <= net::kMaxLocationText && t.find('\0') == std::string_view::npos);
            const auto* begin = reinterpret_cast<const char*>(db.bytes().data());
            FUZZ_CHECK(t.empty() || (t.data() >= begin && t.data() + t.size() <= begin + db.bytes().size()));
        }
    }

    // The edges, each range's bounds and their neighbours, and addresses from the text bytes.
    // The open indexes every file whose index ascends; the lookups below compare the index's
    // answers with a linear scan.
    FUZZ_CHECK(count == 0 || db.indexed() == ascending(db));
    const bool linear = count <= kLinearLimit && ascending(db);
    std::vector<std::uint32_t> keys = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    const std::size_t step = count <= 64 ? 1 : count / 64;
    for (std::size_t i = 0; i < count; i += step) {
        const std::uint32_t start = db.startAddress(i);
        keys.insert(keys.end(), {start, start - 1, start + 1});
        if (const auto r = db.record(i))
            keys.insert(keys.end(), {r->end, r->end + 1});
    }
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4)
        keys.push_back(common::DecodeFixed32(data + 1 + i));
    for (std::uint32_t key : keys)
        checkLookup(db, key, linear);
    FUZZ_CHECK(net::LocateAddress(db, net::kNoAddress) == net::kNoLocation);

    // The text's bytes as GBK, a text GBK could not hold, and a piece of a stored text, so that
    // searches find something.
    checkSearch(db, text);
    checkSearch(db, std::nullopt);
    if (count > 0) {
        if (const auto r = db.record(count / 2); r && !r->country.empty())
            checkSearch(db, r->country.substr(r->country.size() / 2));
    }
    net::FreeLocationDatabase();
    FUZZ_CHECK(std::string(net::LookupLocation(0)) == net::kNoLocation);
    return 0;
}
