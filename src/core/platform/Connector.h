// Timed, non-blocking TCP connects to IPv4 addresses: the socket calls behind the connect probe.
#pragma once

#include <cstdint>

#include "platform/StopSignal.h"

namespace platform {

using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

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

// Every call is thread-safe for distinct sockets; the system connector keeps no state.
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
};

// The operating system's sockets. Lives for the whole process.
Connector& SystemConnector();

} // namespace platform
