#include "tester/CheckWindow.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "net/Address.h"
#include "proxy/ProxyAddress.h"
#include "tester/Pause.h"
#include "tester/ProxyList.h"

namespace tester {

namespace {

using Clock = std::chrono::steady_clock;

// Waiting: its check could not get a socket and starts again once one frees.
enum class SlotState { Idle, Connecting, Verifying, Waiting };

struct Slot
{
    SlotState state = SlotState::Idle;
    std::unique_ptr<JXScanPort> probe;
    Clock::time_point started;
    std::uint64_t tag = 0;
    CheckedRow row;
    platform::ProxyFetchRequest request; // the proxy as the fetcher takes it, credentials included
    bool viaFetcher = false; // the fetcher makes the connect too
    int autoStage = -1; // --kind auto: the index in kAutoKinds tried now; -1 when the kind is known
};

// The order --kind auto tries kinds in: the strictest handshake first, since an HTTP proxy waits
// silently for a line where a SOCKS proxy answers a wrong version at once.
constexpr proxy::ProxyKind kAutoKinds[] = { proxy::ProxyKind::Socks5, proxy::ProxyKind::Socks4, proxy::ProxyKind::Http };

platform::ProxyScheme schemeOf(feed::ProxyKind kind)
{
    return kind == feed::ProxyKind::Socks5 ? platform::ProxyScheme::Socks5 : platform::ProxyScheme::Http;
}

platform::ProxyScheme schemeOf(proxy::ProxyKind kind)
{
    switch (kind) {
    case proxy::ProxyKind::Socks4:
        return platform::ProxyScheme::Socks4;
    case proxy::ProxyKind::Socks4a:
        return platform::ProxyScheme::Socks4a;
    case proxy::ProxyKind::Socks5:
        return platform::ProxyScheme::Socks5;
    case proxy::ProxyKind::Http:
        return platform::ProxyScheme::Http;
    }
    return platform::ProxyScheme::Http;
}

// Leaves nothing running, on every way out of the window.
class Cleanup
{
public:
    Cleanup(std::vector<Slot>& slots, verify::Verifier* verifier)
        : m_slots(slots)
        , m_verifier(verifier)
    {
    }
    ~Cleanup()
    {
        for (Slot& slot : m_slots)
            if (slot.probe)
                slot.probe->Stop();
        if (m_verifier != nullptr)
            CancelAndDrain(*m_verifier);
    }
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

private:
    std::vector<Slot>& m_slots;
    verify::Verifier* m_verifier;
};

} // namespace

bool RowPassed(const CheckedRow& row, bool connectOnly)
{
    return connectOnly ? row.entry.status == psConnected : row.verify.verified;
}

WindowEnd RunCheckWindow(const CheckSource& source, const CheckSink& sink, const CheckPump& pump,
    verify::Verifier* verifier, const CheckOptions& options, std::stop_token cancel)
{
    const auto parallel = static_cast<std::size_t>(std::clamp(options.parallel, 1, kMaxWindow));
    std::vector<Slot> slots(parallel);
    Cleanup cleanup(slots, verifier);
    std::unordered_map<std::uint64_t, std::size_t> byTag;
    std::uint64_t nextTag = 1;
    CheckProgress progress;
    bool spent = !source;
    // Checks in flight at most; lowered to what fitted when a socket could not be had.
    std::size_t cap = parallel;
    std::size_t waiting = 0;
    // Since when no socket came with nothing else in flight; the epoch while one is in flight.
    Clock::time_point starvedSince {};
    const auto inFlight = [&] {
        return static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(),
            [](const Slot& s) { return s.state == SlotState::Connecting || s.state == SlotState::Verifying; }));
    };
    const auto noSocket = [&](Slot& slot) {
        slot.state = SlotState::Waiting;
        ++waiting;
        const std::size_t others = inFlight();
        cap = std::max<std::size_t>(1, others);
        if (others == 0 && starvedSince == Clock::time_point {})
            starvedSince = Clock::now();
    };

    // Reports a finished check and frees its slot; false when the sink wants no more.
    const bool connectOnly = verifier == nullptr || verifier->connectOnly();
    const auto finish = [&](Slot& slot) {
        slot.state = SlotState::Idle;
        proxy::WipeSecret(slot.request.password); // the check that needed it is over
        ++progress.finished;
        if (RowPassed(slot.row, connectOnly))
            ++progress.passed;
        return !sink || sink(slot.row);
    };
    // Hands the check of slot i to the fetcher: the connect too when viaFetcher, else the judge.
    const auto startFetch = [&](Slot& slot, std::size_t i) {
        slot.tag = nextTag++;
        byTag.emplace(slot.tag, i);
        slot.state = SlotState::Verifying;
        ++progress.verifying;
        platform::ProxyFetchRequest request = slot.request;
        if (slot.autoStage >= 0)
            request.scheme = schemeOf(kAutoKinds[slot.autoStage]);
        verifier->start(slot.tag, request);
        proxy::WipeSecret(request.password);
    };

    for (;;) {
        if (cancel.stop_requested())
            return WindowEnd::Cancelled;

        // Checks that found no socket go first, as sockets free.
        for (std::size_t i = 0; i < slots.size() && waiting > 0 && inFlight() < cap; ++i) {
            Slot& slot = slots[i];
            if (slot.state != SlotState::Waiting)
                continue;
            if (starvedSince != Clock::time_point {} && Clock::now() - starvedSince > kNoSocketPatience)
                return WindowEnd::NoSocket;
            --waiting;
            if (slot.viaFetcher) {
                startFetch(slot, i);
            } else {
                slot.probe->entry = slot.row.entry;
                slot.probe->Start();
                slot.started = Clock::now();
                slot.state = SlotState::Connecting;
            }
        }

        for (Slot& slot : slots) {
            if (spent || slot.state != SlotState::Idle || waiting > 0 || inFlight() >= cap)
                continue;
            auto candidate = source();
            if (!candidate) {
                spent = true;
                break;
            }
            slot.row = CheckedRow {};
            slot.row.entry = candidate->entry;
            slot.row.kind = candidate->kind;
            slot.row.id = candidate->id;
            slot.row.protocol = candidate->protocol;
            slot.row.host = candidate->host;
            slot.row.user = candidate->user;
            slot.request = platform::ProxyFetchRequest {};
            slot.request.scheme = candidate->protocol ? schemeOf(*candidate->protocol) : schemeOf(candidate->kind);
            slot.request.proxyIp = candidate->entry.ip;
            slot.request.proxyHost = candidate->host;
            slot.request.proxyPort = static_cast<std::uint16_t>(static_cast<std::uint32_t>(candidate->entry.port));
            slot.request.user = std::move(candidate->user);
            slot.request.password = std::move(candidate->password);
            proxy::WipeSecret(candidate->password);
            slot.autoStage = candidate->autoKind && !connectOnly ? 0 : -1;
            slot.started = Clock::now();
            ++progress.started;
            const std::size_t index = static_cast<std::size_t>(&slot - slots.data());
            slot.viaFetcher = verifier != nullptr && (options.connectInFetcher || !candidate->host.empty());
            if (slot.viaFetcher) {
                startFetch(slot, index);
                continue;
            }
            if (!candidate->host.empty()) {
                // Nothing here resolves a name or reaches IPv6 without a fetcher.
                slot.row.entry.status = psNotConnected;
                if (!finish(slot))
                    return WindowEnd::Stopped;
                continue;
            }
            if (!slot.probe)
                slot.probe = std::make_unique<JXScanPort>(options.probe);
            slot.probe->entry = candidate->entry;
            slot.probe->Start();
            slot.state = SlotState::Connecting;
        }

        const bool busy
            = std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.state != SlotState::Idle; });
        if (!busy)
            return WindowEnd::Spent;

        // The fetcher's own wait wakes on a finished transfer; probes are looked at after it.
        if (verifier != nullptr && verifier->active() > 0) {
            for (auto& [tag, result] : verifier->poll(options.pollInterval)) {
                const auto found = byTag.find(tag);
                if (found == byTag.end())
                    continue;
                const std::size_t index = found->second;
                Slot& slot = slots[index];
                byTag.erase(found);
                --progress.verifying;
                if (result.failure == verify::VerifyFailure::NoSocket) {
                    noSocket(slot);
                    continue;
                }
                starvedSince = {};
                if (slot.viaFetcher) {
                    const bool connected = result.connectMs >= 0;
                    // A refusal in the protocol's own words (a password asked, a rule, an unreachable
                    // target) shows the kind as surely as a pass; silence, foreign bytes or a
                    // refused connect do not.
                    const bool spoke = connected && !result.verified && result.failure != verify::VerifyFailure::NotAProxy
                        && result.failure != verify::VerifyFailure::NoAnswer
                        && result.failure != verify::VerifyFailure::TimedOut
                        && result.failure != verify::VerifyFailure::Cancelled;
                    if (slot.autoStage >= 0 && connected && !result.verified && !spoke
                        && result.failure != verify::VerifyFailure::Cancelled
                        && slot.autoStage + 1 < static_cast<int>(std::size(kAutoKinds))) {
                        // Not this protocol: the next kind, on a new connection.
                        ++slot.autoStage;
                        startFetch(slot, index);
                        continue;
                    }
                    slot.row.entry.status = connected ? psConnected
                        : result.failure == verify::VerifyFailure::TimedOut       ? psStopped
                                                                                  : psNotConnected;
                    slot.row.entry.elapsedMs = std::max(result.connectMs, 0);
                    if (connected)
                        ++progress.connected;
                    if (slot.autoStage >= 0) {
                        slot.row.protocol = result.verified || spoke ? std::optional(kAutoKinds[slot.autoStage]) : std::nullopt;
                        if (slot.row.protocol)
                            slot.row.kind = FeedKindOf(*slot.row.protocol);
                    }
                }
                slot.row.judged = slot.row.entry.status == psConnected && !verifier->connectOnly();
                slot.row.verify = result;
                if (verifier->connectOnly() && slot.row.entry.status == psConnected)
                    slot.row.verify.failure = verify::VerifyFailure::None;
                else if (verifier->connectOnly() && result.failure == verify::VerifyFailure::None)
                    slot.row.verify.failure = verify::VerifyFailure::NoAnswer;
                if (result.exitIp != 0xFFFFFFFFu)
                    slot.row.exitIpKey = net::SwapBytes(result.exitIp);
                if (!finish(slot))
                    return WindowEnd::Stopped;
            }
        } else {
            PauseFor(options.pollInterval, cancel);
        }
        if (cancel.stop_requested())
            return WindowEnd::Cancelled;

        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            Slot& slot = slots[i];
            if (slot.state != SlotState::Connecting)
                continue;
            if (slot.probe->running.load(std::memory_order_acquire)) {
                if (now - slot.started < options.connectLimit)
                    continue;
                slot.probe->Stop();
            }
            if (slot.probe->entry.status == psNoSocket) {
                noSocket(slot);
                continue;
            }
            starvedSince = {};
            slot.row.entry.elapsedMs = slot.probe->entry.elapsedMs;
            slot.row.entry.status = slot.probe->entry.status;
            if (slot.row.entry.status == psConnected) {
                ++progress.connected;
                if (verifier != nullptr && !verifier->connectOnly()) {
                    startFetch(slot, i);
                    continue;
                }
            } else {
                slot.row.verify.failure = slot.row.entry.status == psStopped ? verify::VerifyFailure::TimedOut
                                                                             : verify::VerifyFailure::NoAnswer;
            }
            if (!finish(slot))
                return WindowEnd::Stopped;
        }

        progress.connecting = static_cast<std::int32_t>(std::count_if(
            slots.begin(), slots.end(), [](const Slot& s) { return s.state == SlotState::Connecting; }));
        if (pump)
            pump(progress);
    }
}

std::vector<CheckedRow> CheckAll(std::span<const CheckCandidate> candidates, verify::Verifier* verifier,
    const CheckPump& pump, const CheckOptions& options, std::stop_token cancel)
{
    std::vector<CheckedRow> rows(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        rows[i].entry = candidates[i].entry;
        rows[i].entry.status = psPending;
        rows[i].kind = candidates[i].kind;
        rows[i].id = candidates[i].id;
    }
    // The candidate's index rides along as its id, so equal addresses in the list stay apart.
    std::size_t next = 0;
    const CheckSource source = [&]() -> std::optional<CheckCandidate> {
        if (next >= candidates.size())
            return std::nullopt;
        CheckCandidate c = candidates[next];
        c.id = next++;
        return c;
    };
    const CheckSink sink = [&](const CheckedRow& row) {
        if (row.id < rows.size()) {
            rows[row.id] = row;
            rows[row.id].id = candidates[row.id].id;
        }
        return true;
    };
    RunCheckWindow(source, sink, pump, verifier, options, cancel);
    return rows;
}

} // namespace tester
