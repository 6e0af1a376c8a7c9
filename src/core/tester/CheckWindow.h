// A sliding window of proxy checks: a connect probe, then, with a verifier, the judge through the
// proxy. A new check starts as soon as one ends, so a slow proxy holds one slot, not a round.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "proxy/ProxyKind.h"
#include "tester/CheckedRow.h"
#include "tester/Jxscanport.h"
#include "verify/Verifier.h"

namespace tester {

constexpr std::int32_t kDefaultParallel = 50;
constexpr std::int32_t kMaxParallel = 512; // what read offers
// A user's own list may run wider: its checks are sockets on one event loop, nothing per check else.
constexpr std::int32_t kMaxListParallel = 2000;
// The widest window at all: a pool's checks run in the thousands, as far as the open-file limit lets.
constexpr std::int32_t kMaxWindow = 65536;
constexpr std::chrono::milliseconds kNoSocketPatience { 2000 };

struct CheckOptions
{
    std::int32_t parallel = kDefaultParallel; // checks in flight at most, clamped to 1..kMaxWindow
    // A probe still waiting after this is stopped (psStopped), as a round stops its stragglers
    // after its 150 polls of 20 ms.
    std::chrono::milliseconds connectLimit { 3000 };
    // The longest wait between looks at the probes; the front end's pump runs after each.
    std::chrono::milliseconds pollInterval { 10 };
    ProbeOptions probe;
    // With a verifier: the fetcher makes the TCP connect too, on its event loop, instead of a
    // probe thread per check. A candidate with a host name or an IPv6 address is always checked so.
    bool connectInFetcher = false;
};

struct CheckCandidate
{
    ProxyEntry entry {}; // ip, port and ipKey set; the outcome fields are overwritten
    feed::ProxyKind kind = feed::ProxyKind::Http;
    std::uint64_t id = 0; // the caller's own name for it, handed back in its row
    // A list's proxy beyond the feed's two kinds: when set, it names the protocol (and its host
    // may be a name or an IPv6 address, entry.ip then 0), and its credentials are offered.
    std::optional<proxy::ProxyKind> protocol;
    std::string host; // a name or IPv6 literal; empty: entry.ip
    std::string user;
    std::string password; // a secret: never in a row
    bool autoKind = false; // the protocol is to be found (SOCKS5, SOCKS4, HTTP in turn)
};

// The next proxy to check, or nothing once the source is spent. Called only when a slot is free.
using CheckSource = std::function<std::optional<CheckCandidate>()>;
// A check ended with row; returning false ends the window (checks still in flight are stopped and
// not reported).
using CheckSink = std::function<bool(const CheckedRow& row)>;
// Called after every wait, on the calling thread. It may request the cancel token; it may throw,
// and the window then stops everything and lets the exception through.
using CheckPump = std::function<void(const CheckProgress& progress)>;

enum class WindowEnd {
    Spent, // the source ran dry and every check was reported
    Stopped, // the sink asked to stop
    Cancelled, // the cancel token was requested
    NoSocket, // no check could get a socket, with none in flight to free one (the open-file limit)
};

// Checks candidates from source, at most options.parallel at once. A check probes the TCP connect
// (JXScanPort, or the fetcher: connectInFetcher); when it connected and verifier is not null, the
// verifier fetches the judge through the proxy, and the row passes only when the judge answered
// through it. Without a verifier, or with a connect-only one, a connect is a pass. A candidate of
// autoKind (a list's --kind auto) is tried as SOCKS5, then SOCKS4, then HTTP, each on a new
// connection while the one before connected and got silence or foreign bytes; its row names the
// kind that passed, or that refused in its own words (a password, a rule), else none.
// Without a verifier a candidate with a host name fails unconnected. However it ends, an exception included, no probe runs and no transfer is left
// in the verifier when it returns. Not thread-safe; cancel may be requested from any thread and
// is seen within one pollInterval.
// A check that cannot get a socket of its own is no verdict on its proxy: it waits until another
// check ends and frees one, and the window keeps to the number that fitted from then on. When none
// is in flight and still no socket comes for kNoSocketPatience, the window ends with NoSocket.
WindowEnd RunCheckWindow(const CheckSource& source, const CheckSink& sink, const CheckPump& pump,
    verify::Verifier* verifier, const CheckOptions& options = {}, std::stop_token cancel = {});

// Checks every candidate in the window and returns one row per candidate, in the candidates'
// order. Rows of a cancelled run that never ended keep their candidate and psPending.
std::vector<CheckedRow> CheckAll(std::span<const CheckCandidate> candidates, verify::Verifier* verifier,
    const CheckPump& pump, const CheckOptions& options = {}, std::stop_token cancel = {});

// True when the row passed its check: the judge answered through it, or with nothing to verify
// (connectOnly: no judge asked) it connected.
bool RowPassed(const CheckedRow& row, bool connectOnly);

// Ends what transfers (a fetcher or a verifier) still run and takes their results, so that none
// reaches the next user of a fetcher that outlives its caller. Bounded: a transfer that never
// lets go costs at most about half a second.
template <typename Transfers>
void CancelAndDrain(Transfers& transfers)
{
    if (transfers.active() == 0)
        return;
    transfers.cancelAll();
    for (int i = 0; i < 50 && transfers.active() > 0; ++i)
        transfers.poll(std::chrono::milliseconds(10));
}

} // namespace tester
