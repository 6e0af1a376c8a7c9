// The texts the proxy list shows for a row and its column captions, as GBK bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tester/CheckedRow.h"
#include "tester/ProxyEntry.h"

namespace tester {

constexpr std::int32_t kListColumns = 5;
// A verified list adds three: 6 the check's time (or why it failed), 7 anonymity, 8 exit location.
constexpr std::int32_t kCheckedListColumns = 8;

// "是" for psConnected, "超时" for psStopped, "错误" for psNoSocket, "-" for anything else.
std::string_view StatusText(std::int32_t status);

// Column texts 1..5 of a row (index 0..4): the dotted ip, port as a signed number, the status word,
// elapsedMs as an unsigned number, the location up to its NUL.
std::array<std::string, kListColumns> ListCells(const ProxyEntry& entry);

// Caption of column 1..5: "ＩＰ地址", "端口", "连接", "速度", "地址", with "↓" appended to the sort
// column when sortDirection is 0 and "↑" otherwise. Columns outside 1..5 have an empty caption.
std::string ColumnCaption(std::int32_t column, std::int32_t sortColumn, std::int32_t sortDirection);

// "↓" for the sort column when sortDirection is 0, "↑" for it otherwise, "" for other columns:
// the front ends append it to the verify columns' captions, which they word themselves.
std::string_view SortMark(std::int32_t column, std::int32_t sortColumn, std::int32_t sortDirection);

// Column 8 of a verified row: the exit's dotted address and its location, "-" when neither is
// known. Columns 6 and 7 (verifyMs, the anonymity or the failure) are codes the front ends word.
std::string ExitCell(const CheckedRow& row);

} // namespace tester
