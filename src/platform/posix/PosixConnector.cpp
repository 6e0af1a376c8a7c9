// Connector on POSIX sockets and poll(); its stops are eventfds, which poll() sees readable once
// raised.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Connector.h"

namespace platform {
namespace {

class PosixConnector final : public Connector
{
public:
    SocketHandle openSocket() override
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        return fd < 0 ? kNoSocket : fd;
    }

    ConnectStart startConnect(SocketHandle socket, std::uint32_t ip, std::uint16_t port) override
    {
        sockaddr_in peer;
        std::memset(&peer, 0, sizeof peer);
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        // ip already holds the address bytes in network order.
        std::memcpy(&peer.sin_addr, &ip, sizeof ip);
        if (::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
            return ConnectStart::Connected;
        // An interrupted connect still goes on in the background, like one in progress.
        if (errno == EINPROGRESS || errno == EINTR)
            return ConnectStart::Pending;
        // A loopback refusal is reported here at once; its error is consumed, so a later wait
        // would see a writable socket with no error and mistake it for a connection.
        return ConnectStart::Failed;
    }

    WaitOutcome waitConnected(SocketHandle socket, const StopSignal& stop, std::uint32_t timeoutMs) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        pollfd fds[2] = { { static_cast<int>(socket), POLLOUT, 0 }, { static_cast<int>(stop.handle()), POLLIN, 0 } };
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int n = ::poll(fds, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return WaitOutcome::Failed;
            }
            if (n == 0)
                return WaitOutcome::TimedOut;
            if (fds[1].revents != 0)
                return WaitOutcome::Stopped;
            if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0) {
                // A failed attempt makes the socket writable too; only a clear SO_ERROR is a connection.
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    return WaitOutcome::Failed;
                return error == 0 && (fds[0].revents & POLLOUT) != 0 ? WaitOutcome::Connected : WaitOutcome::Failed;
            }
        }
    }

    void closeSocket(SocketHandle socket) override
    {
        ::shutdown(static_cast<int>(socket), SHUT_RDWR);
        ::close(static_cast<int>(socket));
    }

    StopHandle openStop() override
    {
        const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return fd < 0 ? kNoStop : fd;
    }

    void raiseStop(StopHandle stop) override
    {
        const std::uint64_t one = 1;
        // The counter only has to become non-zero; a full counter (EAGAIN) is already raised.
        [[maybe_unused]] ssize_t n = ::write(static_cast<int>(stop), &one, sizeof one);
    }

    void closeStop(StopHandle stop) override { ::close(static_cast<int>(stop)); }
};

} // namespace

Connector& SystemConnector()
{
    static PosixConnector connector;
    return connector;
}

} // namespace platform
