// The connect probe: one timed, non-blocking TCP connect to one proxy, on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/Connector.h"
#include "tester/ProxyEntry.h"

namespace tester {

constexpr std::uint32_t kProbeWaitMs = 5000;

// The steady millisecond tick, wrapping modulo 2^32.
std::uint32_t SteadyTickMs();

// What a probe uses from outside; the defaults are the real ones. Tests shorten the wait and
// replace the pieces they need to fail.
struct ProbeOptions
{
    std::uint32_t waitMs = kProbeWaitMs;
    platform::Connector* connector = nullptr; // SystemConnector() when null
    std::function<std::uint32_t()> tickMs; // SteadyTickMs when empty
    std::function<std::thread(std::function<void()>)> startThread; // a plain std::thread when empty;
                                                                   // may throw to refuse a thread
};

// One probe of one entry. Start, Stop and the destructor belong to one controlling thread; the
// probe's own thread touches only this object. The owner reads entry's outcome (status,
// elapsedMs) only after it has seen running cleared, or after Stop has returned.
//
// States: idle (never started), running (status psPending), finished (psConnected,
// psNotConnected or psNoSocket), stopped (psStopped, elapsedMs 0).
class JXScanPort
{
public:
    explicit JXScanPort(ProbeOptions options = {});
    ~JXScanPort();
    JXScanPort(const JXScanPort&) = delete;
    JXScanPort& operator=(const JXScanPort&) = delete;

    // Begins a probe of entry.ip and the low 16 bits of entry.port; returns at once.
    // Stops a running probe first. Resets socketHandle to -1, status to psPending and elapsedMs to 0.
    // When no thread can be made, the probe is not running and status stays psPending; when no
    // socket (or stop signal) can be made, status is psNoSocket. Never throws.
    void Start();

    // Ends a running probe at once: its thread is told to give up, joined, its socket closed exactly
    // once, and entry records psStopped with elapsedMs 0. Nothing in the probe changes afterwards.
    // Does nothing to an idle, finished or stopped probe.
    void Stop();

    // The owner's copy of the row under test: written by the owner only while not running.
    ProxyEntry entry {};
    // Set from Start until the outcome is recorded and the socket closed, or until Stop ends the
    // probe. Cleared with release ordering after entry's outcome is written.
    std::atomic<bool> running { false };

private:
    // The thread routine: connect, wait, record. Returns 0.
    static std::uint32_t ProbeThread(JXScanPort* probe);
    // Joins a thread that has finished by itself.
    void reap();

    ProbeOptions m_options;
    platform::Connector& m_connector;
    platform::StopSignal m_stop;
    platform::SocketHandle m_socket = platform::kNoSocket;
    std::thread threadHandle;
};

} // namespace tester
