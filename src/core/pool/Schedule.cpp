#include "pool/Schedule.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

namespace pool {

namespace {

std::int64_t hourOf(TimeMs t)
{
    return t >= 0 ? t / kHourMs : (t - kHourMs + 1) / kHourMs;
}

// Moves the ring forward to hour, clearing the buckets of the hours that went by without a check.
void advance(HourCounts& counts, std::int64_t hour)
{
    if (hour <= counts.lastHour)
        return;
    const std::int64_t gone = std::min<std::int64_t>(hour - counts.lastHour, kHourBuckets);
    for (std::int64_t h = hour - gone + 1; h <= hour; ++h) {
        const auto at = static_cast<std::size_t>(h % static_cast<std::int64_t>(kHourBuckets));
        counts.checks[at] = 0;
        counts.passes[at] = 0;
    }
    counts.lastHour = hour;
}

void addSaturating(std::uint16_t& value)
{
    if (value < std::numeric_limits<std::uint16_t>::max())
        ++value;
}

// Every failure has its own token: a proxy that alters the judge's answer is not one that is down.
constexpr std::array<std::pair<verify::VerifyFailure, std::string_view>, 12> kFailureTokens = { {
    { verify::VerifyFailure::None, "" },
    { verify::VerifyFailure::NoAnswer, "no-answer" },
    { verify::VerifyFailure::Refused, "refused" },
    { verify::VerifyFailure::NeedsPassword, "needs-password" },
    { verify::VerifyFailure::NotAProxy, "not-a-proxy" },
    { verify::VerifyFailure::TimedOut, "timed-out" },
    { verify::VerifyFailure::Cancelled, "cancelled" },
    { verify::VerifyFailure::WrongPassword, "wrong-password" },
    { verify::VerifyFailure::HostUnreachable, "host-unreachable" },
    { verify::VerifyFailure::AnswerAltered, "answer-altered" },
    { verify::VerifyFailure::TargetStatus, "target-status" },
    { verify::VerifyFailure::TextNotFound, "text-not-found" },
} };

constexpr std::array<std::pair<verify::Anonymity, std::string_view>, 3> kAnonymityTokens = { {
    { verify::Anonymity::Transparent, "transparent" },
    { verify::Anonymity::Anonymous, "anonymous" },
    { verify::Anonymity::Elite, "elite" },
} };

int stateRank(ProxyState state)
{
    switch (state) {
    case ProxyState::Working:
        return 0;
    case ProxyState::Failing:
        return 1;
    case ProxyState::New:
        return 2;
    }
    return 3;
}

bool passesFilter(const ProxyRecord& r, const ProxyFilter& f, TimeMs now)
{
    if (!f.all && StateOf(r) != ProxyState::Working)
        return false;
    if (f.kind && r.kind != *f.kind)
        return false;
    if (f.anonymity) {
        if (r.anonymity != "elite" && !(*f.anonymity == "anonymous" && r.anonymity == "anonymous"))
            return false;
    }
    if (f.country && r.exitLocation.find(*f.country) == std::string::npos)
        return false;
    if (f.maxMs) {
        const auto median = MedianMs(r.passTimes);
        if (!median || *median > *f.maxMs)
            return false;
    }
    if (f.minUptime && UptimePercent(r, now) < *f.minUptime)
        return false;
    if (f.passedSince && (r.lastPassed == 0 || r.lastPassed < *f.passedSince))
        return false;
    return true;
}

} // namespace

TimeMs RecheckDelay(std::int32_t failStreak, const SchedulePolicy& policy)
{
    TimeMs delay = policy.recheckMs;
    for (std::int32_t i = 1; i < failStreak && delay < policy.maxBackoffMs; ++i)
        delay *= 2;
    return std::min(delay, std::max(policy.maxBackoffMs, policy.recheckMs));
}

void CountHour(HourCounts& counts, TimeMs now, bool passed)
{
    const std::int64_t hour = hourOf(now);
    advance(counts, hour);
    // A clock that went back counts into the newest hour rather than into a cleared one.
    const auto at = static_cast<std::size_t>(counts.lastHour % static_cast<std::int64_t>(kHourBuckets));
    addSaturating(counts.checks[at]);
    if (passed)
        addSaturating(counts.passes[at]);
}

DayCounts LastDay(const HourCounts& counts, TimeMs now)
{
    HourCounts moved = counts;
    advance(moved, hourOf(now));
    DayCounts day;
    for (std::size_t i = 0; i < kHourBuckets; ++i) {
        day.checks += moved.checks[i];
        day.passes += moved.passes[i];
    }
    return day;
}

void AddPassTime(PassTimes& times, std::int32_t ms)
{
    times.ms[times.next % kPassTimes] = std::max(ms, 0);
    times.next = static_cast<std::uint8_t>((times.next + 1) % kPassTimes);
    if (times.count < kPassTimes)
        ++times.count;
}

std::optional<std::int32_t> MedianMs(const PassTimes& times)
{
    const std::size_t n = std::min<std::size_t>(times.count, kPassTimes);
    if (n == 0)
        return std::nullopt;
    std::array<std::int32_t, kPassTimes> sorted = times.ms;
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
    return sorted[(n - 1) / 2];
}

bool ApplyCheck(ProxyRecord& record, const PoolCheckResult& result, TimeMs now, const SchedulePolicy& policy)
{
    ++record.checks;
    record.lastChecked = now;
    CountHour(record.recent, now, result.passed);
    if (result.passed) {
        ++record.passes;
        record.lastPassed = now;
        record.failStreak = 0;
        record.lastFailure.clear();
        AddPassTime(record.passTimes, CheckMs(result));
        if (result.judged) {
            record.anonymity = std::string(AnonymityToken(result.anonymity));
            record.exitIp = result.exitIp;
            record.exitLocation = result.exitLocation;
        }
        record.nextCheck = now + RecheckDelay(0, policy);
        return false;
    }
    ++record.failStreak;
    record.lastFailure = std::string(FailureToken(result.failure));
    if (record.lastFailure.empty())
        record.lastFailure = std::string(FailureToken(verify::VerifyFailure::NoAnswer));
    record.nextCheck = now + RecheckDelay(record.failStreak, policy);
    return record.lastPassed == 0 && record.failStreak >= policy.dropAfterFailures;
}

ProxyState StateOf(const ProxyRecord& record)
{
    if (record.lastChecked == 0)
        return ProxyState::New;
    return record.lastFailure.empty() ? ProxyState::Working : ProxyState::Failing;
}

std::string_view StateName(ProxyState state)
{
    switch (state) {
    case ProxyState::New:
        return "new";
    case ProxyState::Working:
        return "working";
    case ProxyState::Failing:
        return "failing";
    }
    return "";
}

std::string_view FailureToken(verify::VerifyFailure failure)
{
    for (const auto& [code, token] : kFailureTokens)
        if (code == failure)
            return token;
    return "no-answer";
}

std::optional<verify::VerifyFailure> FailureFromToken(std::string_view token)
{
    for (const auto& [code, name] : kFailureTokens)
        if (name == token)
            return code;
    return std::nullopt;
}

std::string_view AnonymityToken(verify::Anonymity anonymity)
{
    for (const auto& [code, token] : kAnonymityTokens)
        if (code == anonymity)
            return token;
    return "";
}

std::optional<verify::Anonymity> AnonymityFromToken(std::string_view token)
{
    for (const auto& [code, name] : kAnonymityTokens)
        if (name == token)
            return code;
    return std::nullopt;
}

double UptimePercent(const ProxyRecord& record, TimeMs now)
{
    const DayCounts day = LastDay(record.recent, now);
    return day.checks == 0 ? 0.0 : 100.0 * day.passes / day.checks;
}

std::vector<ProxyRecord> SelectBest(std::vector<ProxyRecord> records, const ProxyFilter& filter, TimeMs now)
{
    std::erase_if(records, [&](const ProxyRecord& r) { return !passesFilter(r, filter, now); });
    struct Key
    {
        int rank;
        double uptime;
        std::int32_t median;
        TimeMs lastPassed;
        std::int64_t id;
    };
    std::vector<std::pair<Key, std::size_t>> keys;
    keys.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ProxyRecord& r = records[i];
        keys.push_back({ { stateRank(StateOf(r)), UptimePercent(r, now),
                             MedianMs(r.passTimes).value_or(std::numeric_limits<std::int32_t>::max()), r.lastPassed,
                             r.id },
            i });
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        const Key& x = a.first;
        const Key& y = b.first;
        return std::tie(x.rank, y.uptime, x.median, y.lastPassed, x.id)
            < std::tie(y.rank, x.uptime, y.median, x.lastPassed, y.id);
    });
    const std::size_t keep = std::min(keys.size(), filter.limit.value_or(keys.size()));
    std::vector<ProxyRecord> best;
    best.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i)
        best.push_back(std::move(records[keys[i].second]));
    return best;
}

} // namespace pool
