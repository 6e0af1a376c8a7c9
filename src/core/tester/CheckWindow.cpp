#include "tester/CheckWindow.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "net/Address.h"
#include "tester/Pause.h"

namespace tester {

namespace {

using Clock = std::chrono::steady_clock;

enum class SlotState { Idle, Connecting, Verifying };

struct Slot
{
    SlotState state = SlotState::Idle;
    std::unique_ptr<JXScanPort> probe;
    Clock::time_point started;
    std::uint64_t tag = 0;
    CheckedRow row;
};

platform::ProxyScheme schemeOf(feed::ProxyKind kind)
{
    return kind == feed::ProxyKind::Socks5 ? platform::ProxyScheme::Socks5 : platform::ProxyScheme::Http;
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

WindowEnd RunCheckWindow(const CheckSource& source, const CheckSink& sink, const CheckPump& pump,
    verify::Verifier* verifier, const CheckOptions& options, std::stop_token cancel)
{
    const auto parallel = static_cast<std::size_t>(std::clamp(options.parallel, 1, kMaxParallel));
    std::vector<Slot> slots(parallel);
    Cleanup cleanup(slots, verifier);
    std::unordered_map<std::uint64_t, std::size_t> byTag;
    std::uint64_t nextTag = 1;
    CheckProgress progress;
    bool spent = !source;

    // Reports a finished check and frees its slot; false when the sink wants no more.
    const auto finish = [&](Slot& slot) {
        slot.state = SlotState::Idle;
        ++progress.finished;
        if (slot.row.verify.verified || (verifier == nullptr && slot.row.entry.status == psConnected))
            ++progress.passed;
        return !sink || sink(slot.row);
    };

    for (;;) {
        if (cancel.stop_requested())
            return WindowEnd::Cancelled;

        for (Slot& slot : slots) {
            if (spent || slot.state != SlotState::Idle)
                continue;
            auto candidate = source();
            if (!candidate) {
                spent = true;
                break;
            }
            if (!slot.probe)
                slot.probe = std::make_unique<JXScanPort>(options.probe);
            slot.row = CheckedRow {};
            slot.row.entry = candidate->entry;
            slot.row.kind = candidate->kind;
            slot.row.id = candidate->id;
            slot.probe->entry = candidate->entry;
            slot.probe->Start();
            slot.started = Clock::now();
            slot.state = SlotState::Connecting;
            ++progress.started;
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
                Slot& slot = slots[found->second];
                byTag.erase(found);
                --progress.verifying;
                slot.row.judged = true;
                slot.row.verify = result;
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
            slot.row.entry.elapsedMs = slot.probe->entry.elapsedMs;
            slot.row.entry.status = slot.probe->entry.status;
            if (slot.row.entry.status == psConnected) {
                ++progress.connected;
                if (verifier != nullptr) {
                    slot.tag = nextTag++;
                    byTag.emplace(slot.tag, i);
                    slot.state = SlotState::Verifying;
                    ++progress.verifying;
                    const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(slot.row.entry.port));
                    verifier->start(slot.tag, schemeOf(slot.row.kind), slot.row.entry.ip, port);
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
