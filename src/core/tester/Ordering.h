// Ordering of result rows by a list column (1 address, 2 port, 4 speed, 5 location; checked rows
// also 6 verify time, 7 anonymity, 8 exit location).
#pragma once

#include "tester/CheckedRow.h"
#include "tester/ProxyEntry.h"

#include <cstdint>

namespace tester {

// Negative when a goes before b, zero on a tie, positive when a goes after b.
using ProxyComparison = std::int32_t (*)(const ProxyEntry& a, const ProxyEntry& b);

// The comparison that QuickSortEntries uses; SortProxies sets it. Kept per thread so that
// orderings on different threads cannot disturb each other.
extern thread_local ProxyComparison currentComparison;

// Orders count rows in place by column; column 3 and any number outside 1..5 leave them as they are,
// as do a null rows pointer and a count of 0 or less.
void SortProxies(ProxyEntry* rows, std::int32_t count, std::int32_t column, bool ascending);

// Orders checked rows in place as SortProxies orders their entries for columns 1..5 (the same
// steps, so the same order), and for 6 by verifyMs (rows that did not pass as -1), 7 by anonymity
// (elite, anonymous, transparent, then rows that did not pass), 8 by exit location text. Other
// columns, a null pointer or a count of 0 or less leave the rows as they are.
void SortCheckedRows(CheckedRow* rows, std::int32_t count, std::int32_t column, bool ascending);

// Sorts rows lo..hi (both included) with currentComparison. The partition steps fix where ties end:
// rows that tie with the pivot end on its left. Not stable.
// REQUIRES: currentComparison is set.
void QuickSortEntries(ProxyEntry* rows, std::int32_t lo, std::int32_t hi);

} // namespace tester
