#include "tester/ListText.h"

#include "common/Ipv4.h"

namespace tester {

namespace {

// GBK bytes of the captions and words.
constexpr std::string_view kCaptions[kListColumns] = {
    "\xA3\xC9\xA3\xD0\xB5\xD8\xD6\xB7", // ＩＰ地址
    "\xB6\xCB\xBF\xDA",                 // 端口
    "\xC1\xAC\xBD\xD3",                 // 连接
    "\xCB\xD9\xB6\xC8",                 // 速度
    "\xB5\xD8\xD6\xB7",                 // 地址
};
constexpr std::string_view kCheckedCaptions[kCheckedListColumns - kListColumns] = {
    "\xD1\xE9\xD6\xA4",                 // 验证
    "\xC4\xE4\xC3\xFB\xB6\xC8",         // 匿名度
    "\xB3\xF6\xBF\xDA\xB5\xD8\xD6\xB7", // 出口地址
};
constexpr std::string_view kArrowDown = "\xA1\xFD"; // ↓
constexpr std::string_view kArrowUp = "\xA1\xFC";   // ↑

} // namespace

std::string_view StatusText(std::int32_t status)
{
    switch (status) {
    case psConnected:
        return "\xCA\xC7"; // 是
    case psStopped:
        return "\xB3\xAC\xCA\xB1"; // 超时
    case psNoSocket:
        return "\xB4\xED\xCE\xF3"; // 错误
    default:
        return "-";
    }
}

std::array<std::string, kListColumns> ListCells(const ProxyEntry& entry)
{
    return {common::FormatDotted(entry.ip), std::to_string(entry.port), std::string(StatusText(entry.status)),
        std::to_string(static_cast<std::uint32_t>(entry.elapsedMs)), std::string(Location(entry))};
}

namespace {

std::string withArrow(std::string_view caption, bool sorted, std::int32_t sortDirection)
{
    std::string text(caption);
    if (sorted)
        text += sortDirection == 0 ? kArrowDown : kArrowUp;
    return text;
}

} // namespace

std::string ColumnCaption(std::int32_t column, std::int32_t sortColumn, std::int32_t sortDirection)
{
    if (column < 1 || column > kListColumns)
        return {};
    return withArrow(kCaptions[column - 1], column == sortColumn, sortDirection);
}

std::array<std::string, kCheckedListColumns - kListColumns> CheckedCells(const CheckedRow& row)
{
    if (row.verify.verified) {
        // The exit's address beside its location: a proxy may leave from another than its own.
        const std::string_view location = ExitLocation(row);
        std::string exit = row.verify.exitIp != 0xFFFFFFFFu ? common::FormatDotted(row.verify.exitIp) : std::string();
        if (!location.empty())
            exit += (exit.empty() ? "" : " ") + std::string(location);
        return {std::to_string(row.verify.verifyMs), std::string(verify::AnonymityText(row.verify.anonymity)),
            exit.empty() ? std::string("-") : exit};
    }
    return {std::string(verify::FailureText(row.verify.failure)), "-", "-"};
}

std::string CheckedColumnCaption(std::int32_t column, std::int32_t sortColumn, std::int32_t sortDirection)
{
    if (column <= kListColumns)
        return ColumnCaption(column, sortColumn, sortDirection);
    if (column > kCheckedListColumns)
        return {};
    return withArrow(kCheckedCaptions[column - kListColumns - 1], column == sortColumn, sortDirection);
}

} // namespace tester
