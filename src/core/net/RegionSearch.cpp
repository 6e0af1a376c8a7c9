#include "net/RegionSearch.h"

#include "net/LocationDatabase.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace net {

namespace {

// The window's texts, GBK:
// "不能装入地址数据库,查询失败!"
constexpr std::string_view kNoDatabaseLine = "\xB2\xBB\xC4\xDC\xD7\xB0\xC8\xEB\xB5\xD8\xD6\xB7\xCA\xFD\xBE\xDD"
                                             "\xBF\xE2,\xB2\xE9\xD1\xAF\xCA\xA7\xB0\xDC!";
// "系统共有 " ... " 条记录,成功查询 " ... " 条记录"
constexpr std::string_view kSummaryHead = "\xCF\xB5\xCD\xB3\xB9\xB2\xD3\xD0 ";
constexpr std::string_view kSummaryMiddle = " \xCC\xF5\xBC\xC7\xC2\xBC,\xB3\xC9\xB9\xA6\xB2\xE9\xD1\xAF ";
constexpr std::string_view kSummaryTail = " \xCC\xF5\xBC\xC7\xC2\xBC";
// "找不到地区数据,查询失败!"
constexpr std::string_view kNotFoundLine = "\xD5\xD2\xB2\xBB\xB5\xBD\xB5\xD8\xC7\xF8\xCA\xFD\xBE\xDD,"
                                           "\xB2\xE9\xD1\xAF\xCA\xA7\xB0\xDC!";

// Writes the dotted text of a host-order number at out, padded with spaces to 15 columns
// ("%-15s"), and returns the end of the 15 columns.
char* PutColumn(char* out, std::uint32_t ipKey)
{
    char* at = out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (ipKey >> shift) & 0xFF;
        if (octet >= 100)
            *at++ = static_cast<char>('0' + octet / 100);
        if (octet >= 10)
            *at++ = static_cast<char>('0' + octet / 10 % 10);
        *at++ = static_cast<char>('0' + octet % 10);
        if (shift != 0)
            *at++ = '.';
    }
    std::memset(at, ' ', static_cast<std::size_t>(out + 15 - at));
    return out + 15;
}

bool Accepted(std::optional<std::string_view> gbk)
{
    return !gbk || (!gbk->empty() && gbk->size() < kRegionInputLimit);
}

} // namespace

bool ContainsBytes(std::string_view text, std::string_view part)
{
    return part.size() <= text.size() && text.find(part) != std::string_view::npos;
}

namespace {

RegionSearchOutcome searchRegion(
    const LocationDatabase* db, std::optional<std::string_view> gbkText, const RegionLineSink& sink)
{
    if (!Accepted(gbkText))
        return RegionSearchOutcome::Ignored;
    if (db == nullptr) {
        sink(kNoDatabaseLine);
        return RegionSearchOutcome::NoDatabase;
    }
    const std::size_t total = db->entryCount();
    std::size_t matched = 0;
    if (gbkText) {
        const std::string_view part = *gbkText;
        // Ranges that share a location share its part, so a database of 385,000 ranges and 500
        // locations tests 500 texts. The verdicts are kept by the part's position, one byte each:
        // the walk looks one up per range, and a lookup by position costs one load where a hash
        // costs a probe. The block is left to the system to zero, so only the pages of the parts
        // met are ever touched.
        enum : std::uint8_t { kUnknown, kMiss, kHit };
        const std::unique_ptr<std::uint8_t, decltype(&std::free)> verdicts(
            static_cast<std::uint8_t*>(std::calloc(db->bytes().size(), 1)), &std::free);
        if (!verdicts)
            throw std::bad_alloc();
        // The lines' text after the addresses, for the last part that matched: consecutive hits
        // mostly share it. A line is two columns of 15, " - " and this tail of at most 2 + 255 +
        // 2 + 255 bytes.
        std::uint32_t placed = 0;
        std::string tail;
        char text[15 + 3 + 15 + 2 * (2 + kMaxLocationText)];
        for (std::size_t i = 0; i < total; ++i) {
            LocationDatabase::Located loc;
            if (!db->locate(i, loc))
                continue;
            std::uint8_t& verdict = verdicts.get()[loc.part];
            if (verdict == kUnknown) {
                const auto p = db->place(loc.part);
                // A record with an area is matched by its country or its area.
                const bool hit =
                    p && (ContainsBytes(p->country, part) || (!p->area.empty() && ContainsBytes(p->area, part)));
                verdict = hit ? kHit : kMiss;
            }
            if (verdict != kHit)
                continue;
            if (matched == 0 || loc.part != placed) {
                const auto p = db->place(loc.part);
                tail = "  ";
                tail += p->country;
                if (!p->area.empty()) {
                    tail += "  ";
                    tail += p->area;
                }
                placed = loc.part;
            }
            char* at = PutColumn(text, db->startAddress(i));
            std::memcpy(at, " - ", 3);
            at = PutColumn(at + 3, loc.end);
            std::memcpy(at, tail.data(), tail.size());
            sink(std::string_view(text, static_cast<std::size_t>(at - text) + tail.size()));
            ++matched;
        }
    }
    if (matched != 0)
        sink("");
    std::string line(kSummaryHead);
    line += std::to_string(total);
    line += kSummaryMiddle;
    line += std::to_string(matched);
    line += kSummaryTail;
    sink(line);
    if (matched == 0)
        sink(kNotFoundLine);
    return RegionSearchOutcome::Searched;
}

} // namespace

common::Result<RegionSearchOutcome> SearchRegion(
    const LocationDatabase* db, std::optional<std::string_view> gbkText, const RegionLineSink& sink)
{
    // The verdicts' block, the lines' texts and whatever the sink keeps of them: none of it leaves
    // the core as an exception.
    try {
        return searchRegion(db, gbkText, sink);
    } catch (const std::bad_alloc&) {
        return common::MakeError(common::ErrorCode::IoError, "not enough memory for the region search");
    }
}

common::Result<RegionSearchOutcome> SearchRegion(std::optional<std::string_view> gbkText, const RegionLineSink& sink)
{
    if (!Accepted(gbkText))
        return RegionSearchOutcome::Ignored;
    if (LoadedLocationDatabase() == nullptr)
        (void)LoadLocationDatabase();
    return SearchRegion(LoadedLocationDatabase().get(), gbkText, sink);
}

common::Result<RegionSearchOutcome> SearchRegion(
    const LocationDatabase* db, std::optional<std::string_view> gbkText, std::vector<std::string>& lines)
{
    return SearchRegion(db, gbkText, [&lines](std::string_view line) { lines.emplace_back(line); });
}

} // namespace net
