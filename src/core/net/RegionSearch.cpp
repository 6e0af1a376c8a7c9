#include "net/RegionSearch.h"

#include "common/Text.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"

#include <cstring>
#include <optional>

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

// Appends the dotted text of a host-order number, padded with spaces to 15 columns ("%-15s").
void AppendColumn(std::string& line, std::uint32_t ipKey)
{
    const char* dotted = DottedQuad(SwapBytes(ipKey));
    const std::size_t n = std::strlen(dotted);
    line.append(dotted, n);
    if (n < 15)
        line.append(15 - n, ' ');
}

// The input as the database stores texts, or nothing when GBK has no bytes for it. A GBK text is
// never longer than its UTF-8 form and at least two thirds of it, so a long input is refused
// without converting it.
std::optional<std::string> ToGbk(std::string_view utf8)
{
    if (utf8.size() >= kRegionInputLimit * 3 / 2)
        return std::string(kRegionInputLimit, ' ');
    return common::Utf8ToGbk(utf8);
}

bool Accepted(std::string_view utf8, const std::optional<std::string>& gbk)
{
    const std::size_t length = gbk ? gbk->size() : utf8.size();
    return length > 0 && length < kRegionInputLimit;
}

} // namespace

bool ContainsBytes(std::string_view text, std::string_view part)
{
    return part.size() <= text.size() && text.find(part) != std::string_view::npos;
}

RegionSearchOutcome SearchRegion(const LocationDatabase* db, std::string_view utf8Text, const RegionLineSink& sink)
{
    const auto part = ToGbk(utf8Text);
    if (!Accepted(utf8Text, part))
        return RegionSearchOutcome::Ignored;
    if (db == nullptr) {
        sink(kNoDatabaseLine);
        return RegionSearchOutcome::NoDatabase;
    }
    const std::size_t total = db->entryCount();
    std::size_t matched = 0;
    std::string line;
    line.reserve(1024);
    if (part) {
        for (std::size_t i = 0; i < total; ++i) {
            const auto r = db->record(i);
            if (!r)
                continue;
            const bool hit = r->area.empty() ? ContainsBytes(r->country, *part)
                                             : ContainsBytes(r->country, *part) || ContainsBytes(r->area, *part);
            if (!hit)
                continue;
            line.clear();
            AppendColumn(line, r->start);
            line += " - ";
            AppendColumn(line, r->end);
            line += "  ";
            line += r->country;
            if (!r->area.empty()) {
                line += "  ";
                line += r->area;
            }
            sink(line);
            ++matched;
        }
    }
    if (matched != 0)
        sink("");
    line.clear();
    line += kSummaryHead;
    line += std::to_string(total);
    line += kSummaryMiddle;
    line += std::to_string(matched);
    line += kSummaryTail;
    sink(line);
    if (matched == 0)
        sink(kNotFoundLine);
    return RegionSearchOutcome::Searched;
}

RegionSearchOutcome SearchRegion(std::string_view utf8Text, const RegionLineSink& sink)
{
    if (!Accepted(utf8Text, ToGbk(utf8Text)))
        return RegionSearchOutcome::Ignored;
    if (LoadedLocationDatabase() == nullptr)
        (void)LoadLocationDatabase();
    return SearchRegion(LoadedLocationDatabase(), utf8Text, sink);
}

RegionSearchOutcome SearchRegion(const LocationDatabase* db, std::string_view utf8Text, std::vector<std::string>& lines)
{
    return SearchRegion(db, utf8Text, [&lines](std::string_view line) { lines.emplace_back(line); });
}

} // namespace net
