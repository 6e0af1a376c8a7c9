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

std::string_view SortMark(std::int32_t column, std::int32_t sortColumn, std::int32_t sortDirection)
{
    if (column != sortColumn)
        return {};
    return sortDirection == 0 ? kArrowDown : kArrowUp;
}

std::string ColumnCaption(std::int32_t column, std::int32_t sortColumn, std::int32_t sortDirection)
{
    if (column < 1 || column > kListColumns)
        return {};
    return std::string(kCaptions[column - 1]) + std::string(SortMark(column, sortColumn, sortDirection));
}

std::string ExitCell(const CheckedRow& row)
{
    // The exit's address beside its location: a proxy may leave from another than its own.
    const std::string_view location = ExitLocation(row);
    std::string exit = row.verify.exitIp != 0xFFFFFFFFu ? common::FormatDotted(row.verify.exitIp) : std::string();
    if (!location.empty())
        exit += (exit.empty() ? "" : " ") + std::string(location);
    return exit.empty() ? std::string("-") : exit;
}

} // namespace tester
