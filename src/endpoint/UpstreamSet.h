// The upstreams the endpoint forwards through: which are in service, which one a new client
// connection takes, and what each has done. Thread-safe: the loop picks and reports, the keeper's
// thread adds, benches and restores.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "feed/Feed.h"
#include "proxy/ProxyKind.h"

namespace endpoint {

enum class Strategy {
    Fastest, // the lowest connect time seen (the check's, then the tunnels')
    RoundRobin, // each in turn
    Random, // uniformly among those in service
};

struct UpstreamProxy
{
    feed::ProxyKind kind = feed::ProxyKind::Socks5; // SOCKS4 and 4a count as SOCKS here
    std::optional<proxy::ProxyKind> protocol; // what to speak to it; empty: kind's own (SOCKS5, HTTP)
    std::string host; // IPv4 or IPv6 address text, or a name
    std::uint16_t port = 0;
    std::string user; // empty: none
    std::string password;
    std::string country; // ISO code of its exit, upper case; empty when unknown
    std::int32_t checkedMs = -1; // the check's time through it, -1 unknown
};

// The protocol spoken to the upstream.
inline proxy::ProxyKind ProtocolOf(const UpstreamProxy& p)
{
    return p.protocol.value_or(p.kind == feed::ProxyKind::Socks5 ? proxy::ProxyKind::Socks5 : proxy::ProxyKind::Http);
}

enum class UpstreamState {
    Active, // in service
    Benched, // failed twice in a row (or its re-check): out of service until a re-check passes
};

// Two failures in a row take an upstream out of service.
constexpr std::uint32_t kFailuresToBench = 2;
// A benched upstream whose re-check failed this many times is forgotten.
constexpr std::uint32_t kRechecksToDrop = 3;
constexpr std::size_t kMaxUpstreams = 10000;
constexpr std::size_t kMaxSessions = 10000;

using UpstreamId = std::uint64_t;

struct UpstreamView
{
    UpstreamId id = 0;
    UpstreamProxy proxy;
    UpstreamState state = UpstreamState::Active;
    std::uint64_t connections = 0; // tunnels opened through it
    std::uint64_t failures = 0; // tunnels that failed through its fault
    std::uint32_t failuresInRow = 0;
    std::uint32_t failedRechecks = 0;
    std::uint64_t bytesUp = 0; // client to target
    std::uint64_t bytesDown = 0;
    double connectMs = -1; // smoothed tunnel set-up time; the check's until the first tunnel
};

struct PickRequest
{
    std::string session; // sticky: the upstream bound to it while that stays in service
    std::string country; // only upstreams with this exit country
    std::set<UpstreamId> exclude; // tried already for this connection
};

struct Pick
{
    UpstreamId id = 0;
    UpstreamProxy proxy;
};

class UpstreamSet
{
public:
    explicit UpstreamSet(Strategy strategy, std::uint64_t seed = std::random_device {}());

    // Adds those not known yet (by kind, host and port), up to kMaxUpstreams in all, and puts
    // known benched ones back in service (they come from a check that passed); how many were new.
    std::size_t add(const std::vector<UpstreamProxy>& proxies);
    // Forgets every upstream not among proxies (by kind, host and port), with its sessions: the
    // set follows a list that replaced some of its rows. How many were forgotten.
    std::size_t retain(const std::vector<UpstreamProxy>& proxies);
    // The upstream for a new connection, or nothing when none in service fits.
    std::optional<Pick> pick(const PickRequest& request);
    // A tunnel opened through id: resets its failures in a row and binds session to it.
    void succeeded(UpstreamId id, double connectMs, const std::string& session = {});
    // A tunnel failed. Only faults of the upstream's own (not a target that refused) count
    // toward benching; true when this one benched it.
    bool failed(UpstreamId id, bool upstreamFault);
    void addBytes(UpstreamId id, std::uint64_t up, std::uint64_t down);

    // A re-check's verdict: a pass puts it back in service; a fail benches it, and the
    // kRechecksToDrop-th fail in a row forgets it.
    void rechecked(UpstreamId id, bool passed);

    std::size_t activeCount() const;
    std::vector<UpstreamView> snapshot() const;
    std::vector<Pick> inState(UpstreamState state) const;

private:
    struct Entry
    {
        UpstreamView view;
        std::uint64_t lastPick = 0;
    };
    struct SessionBinding
    {
        UpstreamId id = 0;
        std::uint64_t lastUse = 0;
    };

    bool fits(const Entry& entry, const PickRequest& request) const;
    void forgetSessionsOf(UpstreamId id);
    void bindSession(const std::string& session, UpstreamId id);

    mutable std::mutex m_mutex;
    const Strategy m_strategy;
    std::mt19937_64 m_random;
    std::map<UpstreamId, Entry> m_entries;
    std::map<std::string, SessionBinding, std::less<>> m_sessions;
    UpstreamId m_nextId = 1;
    UpstreamId m_cursor = 0; // round-robin: the last id handed out
    std::uint64_t m_clock = 0; // counts picks and binds, for least-recently-used order
};

} // namespace endpoint
