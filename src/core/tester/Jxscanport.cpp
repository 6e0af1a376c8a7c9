#include "tester/Jxscanport.h"

#include <chrono>
#include <exception>

namespace tester {

std::uint32_t SteadyTickMs()
{
    using namespace std::chrono;
    // Only differences are ever taken, modulo 2^32, so the truncation is harmless.
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

JXScanPort::JXScanPort(ProbeOptions options)
    : m_options(std::move(options))
    , m_connector(m_options.connector ? *m_options.connector : platform::SystemConnector())
    , m_stop(m_connector)
{
    if (!m_options.tickMs)
        m_options.tickMs = SteadyTickMs;
    entry.socketHandle = -1;
}

JXScanPort::~JXScanPort()
{
    Stop();
    reap();
}

void JXScanPort::Start()
{
    if (running.load(std::memory_order_acquire))
        Stop();
    reap();

    entry.socketHandle = -1;
    entry.status = psPending;
    entry.elapsedMs = 0;

    if (!m_stop.open()) {
        // Without a stop signal the wait could not be ended from outside; treat it as the socket
        // layer refusing resources.
        entry.status = psNoSocket;
        return;
    }

    running.store(true, std::memory_order_release);
    try {
        if (m_options.startThread)
            threadHandle = m_options.startThread([this] { ProbeThread(this); });
        else
            threadHandle = std::thread(ProbeThread, this);
    } catch (...) {
        // std::thread reports a refused thread (EAGAIN) by throwing; the probe then stays pending.
        running.store(false, std::memory_order_release);
        m_stop.close();
    }
    // No pause here: a window of checks starts probes back to back, and 1 ms each was most of a
    // large list's time.
}

void JXScanPort::Stop()
{
    if (!running.load(std::memory_order_acquire))
        return;
    m_stop.raise();
    if (threadHandle.joinable())
        threadHandle.join();
    // The thread leaves its socket to us when told to stop; if it finished just before the
    // signal, it has closed the socket itself. Either way it is closed once.
    if (m_socket != platform::kNoSocket) {
        m_connector.closeSocket(m_socket);
        m_socket = platform::kNoSocket;
    }
    m_stop.close();
    entry.socketHandle = -1;
    entry.elapsedMs = 0;
    entry.status = psStopped;
    running.store(false, std::memory_order_release);
}

void JXScanPort::reap()
{
    if (threadHandle.joinable())
        threadHandle.join();
    m_stop.close();
}

std::uint32_t JXScanPort::ProbeThread(JXScanPort* probe)
{
    ProxyEntry& entry = probe->entry;
    entry.elapsedMs = 0;

    const platform::SocketHandle socket = probe->m_connector.openSocket();
    if (socket == platform::kNoSocket) {
        entry.status = psNoSocket;
        probe->running.store(false, std::memory_order_release);
        return 0;
    }
    // The handle stays in the probe: a Windows SOCKET is pointer-sized and does not fit the row's field.
    probe->m_socket = socket;

    const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(entry.port) & 0xFFFFu);
    const std::uint32_t t0 = probe->m_options.tickMs();
    platform::WaitOutcome outcome;
    switch (probe->m_connector.startConnect(socket, entry.ip, port)) {
    case platform::ConnectStart::Connected:
        outcome = platform::WaitOutcome::Connected;
        break;
    case platform::ConnectStart::Failed:
        outcome = platform::WaitOutcome::Failed;
        break;
    default:
        outcome = probe->m_connector.waitConnected(socket, probe->m_stop, probe->m_options.waitMs);
        break;
    }
    if (outcome == platform::WaitOutcome::Stopped)
        return 0; // Stop records the outcome and closes the socket

    if (outcome == platform::WaitOutcome::Connected) {
        // Unsigned difference: right across a wrap of the 32-bit tick.
        entry.elapsedMs = static_cast<std::int32_t>(probe->m_options.tickMs() - t0);
        entry.status = psConnected;
    } else {
        entry.status = psNotConnected;
    }
    probe->m_connector.closeSocket(socket);
    probe->m_socket = platform::kNoSocket;
    probe->running.store(false, std::memory_order_release);
    return 0;
}

} // namespace tester
