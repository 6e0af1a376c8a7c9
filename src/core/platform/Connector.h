// Timed, non-blocking TCP connects to IPv4 addresses: the socket calls behind the connect probe.
#pragma once

#include <cstdint>

namespace platform {

using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;
// A one-shot signal that a connect wait watches together with its socket: an eventfd on Linux, a
// manual-reset event on Windows.
using StopHandle = std::intptr_t;
constexpr StopHandle kNoStop = -1;

class Connector;

// Owns one stop of a connector. open() and close() belong to one controlling thread; raise() may
// come from any thread while another thread waits on handle().
class StopSignal
{
public:
    explicit StopSignal(Connector& connector) : m_connector(connector) {}
    ~StopSignal() { close(); }
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Makes a fresh, lowered signal, closing any previous one. False when the OS refuses.
    bool open();
    // Releases the signal; safe when none is open.
    void close();
    bool valid() const { return m_handle != kNoStop; }
    // Wakes every wait on this signal, now and later. Does nothing when none is open.
    void raise();
    StopHandle handle() const { return m_handle; }

private:
    Connector& m_connector;
    StopHandle m_handle = kNoStop;
};

enum class ConnectStart {
    Pending, // the attempt goes on in the background
    Connected, // established at once
    Failed, // refused or impossible at once
};

enum class WaitOutcome {
    Connected, // established: the socket is writable and holds no pending error
    Failed, // refused, unreachable, or the wait itself failed
    TimedOut, // nothing within the time limit
    Stopped, // the stop signal was raised
};

// Every call is thread-safe for distinct sockets and stops; the system connector keeps no state.
class Connector
{
public:
    virtual ~Connector() = default;

    // A non-blocking IPv4 stream socket (TCP), or kNoSocket when the OS refuses one.
    virtual SocketHandle openSocket() = 0;
    // Begins a connection to ip (network byte order, as stored in the feed) and port (host order).
    virtual ConnectStart startConnect(SocketHandle socket, std::uint32_t ip, std::uint16_t port) = 0;
    // Waits for a pending attempt to end, for stop to be raised, or for timeoutMs to pass.
    // REQUIRES: stop is valid.
    virtual WaitOutcome waitConnected(SocketHandle socket, const StopSignal& stop, std::uint32_t timeoutMs) = 0;
    // Shuts the socket down in both directions and closes it.
    virtual void closeSocket(SocketHandle socket) = 0;

    // A fresh, lowered stop for waitConnected, or kNoStop when the OS refuses one.
    virtual StopHandle openStop() = 0;
    // Wakes every wait on stop, now and later. From any thread, while another waits on it.
    virtual void raiseStop(StopHandle stop) = 0;
    virtual void closeStop(StopHandle stop) = 0;
};

inline bool StopSignal::open()
{
    close();
    m_handle = m_connector.openStop();
    return m_handle != kNoStop;
}

inline void StopSignal::close()
{
    if (m_handle == kNoStop)
        return;
    m_connector.closeStop(m_handle);
    m_handle = kNoStop;
}

inline void StopSignal::raise()
{
    if (m_handle != kNoStop)
        m_connector.raiseStop(m_handle);
}

// The operating system's sockets. Lives for the whole process.
Connector& SystemConnector();

} // namespace platform
