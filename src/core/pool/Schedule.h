// The pool's rules, with the time given: when a proxy is due again, when it leaves, how a check
// changes its record, and what "best" means. No clock and no store here, so tests fake both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pool/PoolChecker.h"
#include "pool/PoolRecord.h"

namespace pool {

struct SchedulePolicy
{
    TimeMs recheckMs = 5 * 60 * 1000; // a proxy that passed is due again after this
    TimeMs maxBackoffMs = 6 * kHourMs; // a failing one waits recheckMs, doubling with each failure, up to this
    std::int32_t dropAfterFailures = 3; // failures in a row that take a never-passed proxy out
    TimeMs unseenMs = 7 * 24 * kHourMs; // a proxy no source listed for this long leaves
};

// The wait before the next check after failStreak failures in a row (0: after a pass).
TimeMs RecheckDelay(std::int32_t failStreak, const SchedulePolicy& policy);

// Counts the check into the hour of now, clearing the hours that have gone by since the last one.
void CountHour(HourCounts& counts, TimeMs now, bool passed);
struct DayCounts
{
    std::int32_t checks = 0;
    std::int32_t passes = 0;
};
// Checks and passes within the last kHourBuckets hours before now (by whole hours).
DayCounts LastDay(const HourCounts& counts, TimeMs now);

void AddPassTime(PassTimes& times, std::int32_t ms);
// The median of the pass times kept (the lower middle of an even count); nothing without one.
std::optional<std::int32_t> MedianMs(const PassTimes& times);

// Writes a check's outcome into record: counts, history, exit, failure and the next check. True when
// the proxy leaves the pool with it (failed dropAfterFailures times in a row and never passed).
bool ApplyCheck(ProxyRecord& record, const PoolCheckResult& result, TimeMs now, const SchedulePolicy& policy);

ProxyState StateOf(const ProxyRecord& record);
std::string_view StateName(ProxyState state); // "new", "working", "failing"

// Stable tokens the store keeps for a failure and an anonymity grade, and back. The words a user
// reads are chosen at the edges (verify::FailureName).
std::string_view FailureToken(verify::VerifyFailure failure);
std::optional<verify::VerifyFailure> FailureFromToken(std::string_view token);
std::string_view AnonymityToken(verify::Anonymity anonymity);
std::optional<verify::Anonymity> AnonymityFromToken(std::string_view token);

// Passes over checks within the last day, in percent (0 without a check).
double UptimePercent(const ProxyRecord& record, TimeMs now);

// The list's filters; an absent one lets everything through.
struct ProxyFilter
{
    bool all = false; // every proxy; else only those whose last check passed
    std::optional<std::string> kind {};
    std::optional<std::string> anonymity {}; // "elite": elite only; "anonymous": anonymous or elite
    std::optional<std::string> country {}; // GBK bytes found in the exit's location
    std::optional<std::int32_t> maxMs {}; // median check time
    std::optional<double> minUptime {}; // percent over the last day
    std::optional<TimeMs> passedSince {}; // passed at or after this
    std::optional<std::size_t> limit {};
};

// The records that pass filter, best first: working before failing before new, then by uptime over
// the last day, median time, the latest pass, and id. At most filter.limit of them.
std::vector<ProxyRecord> SelectBest(std::vector<ProxyRecord> records, const ProxyFilter& filter, TimeMs now);

} // namespace pool
