// The records a proxy pool keeps: each proxy with its history, each source with its last fetch.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pool {

// Times are milliseconds since 1970-01-01 UTC; 0 means never.
using TimeMs = std::int64_t;

constexpr TimeMs kHourMs = 3600 * 1000;
constexpr std::size_t kHourBuckets = 24;
constexpr std::size_t kPassTimes = 10;

// Checks and passes per hour over the last kHourBuckets hours, as a ring: the bucket of hour h
// (hours since the epoch) is h % kHourBuckets, and lastHour is the newest hour written.
struct HourCounts
{
    std::array<std::uint16_t, kHourBuckets> checks {};
    std::array<std::uint16_t, kHourBuckets> passes {};
    std::int64_t lastHour = 0;
};

// The check times of the last kPassTimes passes, as a ring; count of them filled.
struct PassTimes
{
    std::array<std::int32_t, kPassTimes> ms {};
    std::uint8_t next = 0;
    std::uint8_t count = 0;
};

// Where a proxy stands after its last check.
enum class ProxyState {
    New, // never checked
    Working, // its last check passed
    Failing, // its last check failed
};

struct ProxyRecord
{
    std::int64_t id = 0; // the store's own key
    std::string kind; // proxy::KindName: "http", "socks4", "socks4a", "socks5"
    std::string host; // dotted IPv4, IPv6 without brackets, or a name
    std::uint16_t port = 0;
    std::string user; // empty when the proxy takes no credentials
    std::string password;
    std::int64_t sourceId = 0; // the source that listed it first
    TimeMs firstSeen = 0;
    TimeMs lastSeen = 0; // the last fetch of any source that listed it
    TimeMs lastChecked = 0;
    TimeMs lastPassed = 0;
    TimeMs nextCheck = 0; // due from then on
    std::int32_t checks = 0;
    std::int32_t passes = 0;
    std::int32_t failStreak = 0; // failed checks since the last pass
    HourCounts recent;
    PassTimes passTimes;
    std::string anonymity; // "transparent", "anonymous", "elite"; empty before a pass
    std::string exitIp; // the address the judge saw at the last pass; empty when unknown
    std::string exitLocation; // GBK, its location
    std::string lastFailure; // a failure token (FailureToken); empty after a pass and before a check
};

struct SourceRecord
{
    std::int64_t id = 0;
    std::string location; // a file's path or an http(s) URL
    TimeMs periodMs = 0;
    TimeMs added = 0;
    TimeMs lastFetched = 0; // the last attempt
    TimeMs lastChanged = 0; // the last fetch that brought a new body
    std::string etag; // validators for the next fetch: the answer's ETag and Last-Modified
    std::string lastModified;
    std::string lastResult; // "ok", "not modified" or the reason the fetch failed
    // Counts of the last body taken: proxies listed, of them new to the pool and already in it,
    // and lines that are no proxy.
    std::int32_t lastListed = 0;
    std::int32_t lastAdded = 0;
    std::int32_t lastSeenAgain = 0;
    std::int32_t lastRefused = 0;
    std::int64_t fetches = 0;
    std::int64_t failures = 0;
};

// Running totals a store keeps in the same transactions as the rows, so that they add up:
// rows = added - removed, and the checks of the rows plus removedChecks = checks.
struct PoolTotals
{
    std::int64_t proxies = 0;
    std::int64_t added = 0;
    std::int64_t removed = 0;
    std::int64_t checks = 0;
    std::int64_t passes = 0;
    std::int64_t removedChecks = 0;
};

} // namespace pool
