// The region search: every range of the location database whose texts contain a piece of text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace net {

class LocationDatabase;

// Receives one output line, GBK, without a line break.
using RegionLineSink = std::function<void(std::string_view gbkLine)>;

// Inputs of this many GBK bytes or more are not searched.
constexpr std::size_t kRegionInputLimit = 200;

enum class RegionSearchOutcome {
    Ignored,    // empty or too long: nothing written, the caller keeps what it showed
    NoDatabase, // the one line "不能装入地址数据库,查询失败!" was written
    Searched,   // result lines, then the summary (and the failure line when nothing matched)
};

// True when part occurs in text, comparing raw bytes: case-sensitive, blind to GBK characters (a
// match may start on a trail byte). An empty part occurs everywhere.
bool ContainsBytes(std::string_view text, std::string_view part);

// Searches db for gbkText and writes the lines to sink, in file order:
//   "%-15s - %-15s  %s  %s"  start, end, country, area  for a record with an area, when the text
//                            occurs in its country or its area;
//   "%-15s - %-15s  %s"      start, end, country        for one without, when it occurs in the country;
// then, when something matched, an empty line; then "系统共有 N 条记录,成功查询 M 条记录" with N the
// number of ranges searched and M the lines written; when nothing matched, "找不到地区数据,查询失败!".
// A text of 0 or kRegionInputLimit bytes or more is ignored. Nothing for gbkText stands for a typed
// text that GBK cannot hold: it is searched and matches nothing. A damaged record is skipped. With
// db null only the line "不能装入地址数据库,查询失败!" is written. Each distinct location is tested
// once, however many ranges share it. The sink is called on this thread; the call is thread-safe
// when the sink is. Memory that cannot be had (the search keeps a byte per byte of the database)
// fails the search with IoError, the lines written until then standing.
common::Result<RegionSearchOutcome> SearchRegion(
    const LocationDatabase* db, std::optional<std::string_view> gbkText, const RegionLineSink& sink);

// The same over the process-wide database, which is loaded from "Lociram.Dat" when none is (and
// then stays loaded). Not thread-safe.
common::Result<RegionSearchOutcome> SearchRegion(std::optional<std::string_view> gbkText, const RegionLineSink& sink);

// Collects the lines into a vector, for callers without a sink of their own.
common::Result<RegionSearchOutcome> SearchRegion(
    const LocationDatabase* db, std::optional<std::string_view> gbkText, std::vector<std::string>& lines);

} // namespace net
