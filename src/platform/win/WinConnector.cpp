// Connector on Winsock: a non-blocking connect, an event that wakes on the socket's connect or on
// the stop signal, and select() for the verdict.
#include <winsock2.h>

#include <chrono>
#include <cstring>

#include "platform/Connector.h"
#include "WinsockStartup.h"

namespace platform {
namespace {

SOCKET AsSocket(SocketHandle handle)
{
    return static_cast<SOCKET>(handle);
}

// Where a pending attempt stands right now, without waiting: Windows marks a failed connect in the
// exception set and a finished one in the write set.
enum class Verdict { Pending, Connected, Failed };

Verdict PollOnce(SOCKET socket)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval zero {};
    const int n = ::select(0, nullptr, &writable, &failed, &zero);
    if (n == SOCKET_ERROR)
        return Verdict::Failed;
    if (FD_ISSET(socket, &failed))
        return Verdict::Failed;
    if (!FD_ISSET(socket, &writable))
        return Verdict::Pending;
    // Only a socket without a pending error is a connection, as on POSIX.
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return Verdict::Failed;
    return error == 0 ? Verdict::Connected : Verdict::Failed;
}

class WinConnector final : public Connector
{
public:
    SocketHandle openSocket() override
    {
        if (!EnsureWinsock())
            return kNoSocket;
        const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (socket == INVALID_SOCKET)
            return kNoSocket;
        u_long nonBlocking = 1;
        if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
            ::closesocket(socket);
            return kNoSocket;
        }
        return static_cast<SocketHandle>(socket);
    }

    ConnectStart startConnect(SocketHandle socket, std::uint32_t ip, std::uint16_t port) override
    {
        sockaddr_in peer;
        std::memset(&peer, 0, sizeof peer);
        peer.sin_family = AF_INET;
        peer.sin_port = ::htons(port);
        // ip already holds the address bytes in network order.
        std::memcpy(&peer.sin_addr, &ip, sizeof ip);
        if (::connect(AsSocket(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
            return ConnectStart::Connected;
        const int error = ::WSAGetLastError();
        return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS ? ConnectStart::Pending : ConnectStart::Failed;
    }

    WaitOutcome waitConnected(SocketHandle handle, const StopSignal& stop, std::uint32_t timeoutMs) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const SOCKET socket = AsSocket(handle);
        WSAEVENT socketEvent = ::WSACreateEvent();
        if (socketEvent == WSA_INVALID_EVENT)
            return WaitOutcome::Failed;
        // The event only wakes the wait; FD_WRITE is also recorded at once for a socket that
        // connected before this call, and select() below catches one that failed before it.
        if (::WSAEventSelect(socket, socketEvent, FD_CONNECT | FD_WRITE | FD_CLOSE) != 0) {
            ::WSACloseEvent(socketEvent);
            return WaitOutcome::Failed;
        }
        const HANDLE events[2] = { reinterpret_cast<HANDLE>(stop.handle()), socketEvent };
        WaitOutcome outcome = WaitOutcome::TimedOut;
        for (;;) {
            if (::WaitForSingleObject(events[0], 0) == WAIT_OBJECT_0) {
                outcome = WaitOutcome::Stopped;
                break;
            }
            const Verdict verdict = PollOnce(socket);
            if (verdict != Verdict::Pending) {
                outcome = verdict == Verdict::Connected ? WaitOutcome::Connected : WaitOutcome::Failed;
                break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                outcome = WaitOutcome::TimedOut;
                break;
            }
            const DWORD n = ::WSAWaitForMultipleEvents(2, events, FALSE, static_cast<DWORD>(left.count()), FALSE);
            if (n == WSA_WAIT_FAILED) {
                outcome = WaitOutcome::Failed;
                break;
            }
            if (n == WSA_WAIT_EVENT_0 + 1) {
                WSANETWORKEVENTS happened {};
                // Also resets the event for the next round.
                if (::WSAEnumNetworkEvents(socket, socketEvent, &happened) != 0) {
                    outcome = WaitOutcome::Failed;
                    break;
                }
                if ((happened.lNetworkEvents & FD_CONNECT) != 0 && happened.iErrorCode[FD_CONNECT_BIT] != 0) {
                    outcome = WaitOutcome::Failed;
                    break;
                }
            }
            // Otherwise the stop signal, the socket or the clock moved: look again.
        }
        ::WSAEventSelect(socket, nullptr, 0);
        ::WSACloseEvent(socketEvent);
        return outcome;
    }

    void closeSocket(SocketHandle socket) override
    {
        ::shutdown(AsSocket(socket), SD_BOTH);
        ::closesocket(AsSocket(socket));
    }

    // A manual-reset event: once set it stays set, so every wait sees it.
    StopHandle openStop() override
    {
        HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return event == nullptr ? kNoStop : reinterpret_cast<StopHandle>(event);
    }

    void raiseStop(StopHandle stop) override { ::SetEvent(reinterpret_cast<HANDLE>(stop)); }

    void closeStop(StopHandle stop) override { ::CloseHandle(reinterpret_cast<HANDLE>(stop)); }
};

} // namespace

Connector& SystemConnector()
{
    static WinConnector connector;
    return connector;
}

} // namespace platform
