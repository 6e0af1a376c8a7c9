// A small TCP server on loopback for tests: one thread accepts, one thread serves each connection
// with the helpers below, and stopping wakes every wait and joins every thread. POSIX and Winsock.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/Loopback.h"
#include "support/Sockets.h"

namespace testing_support {

// A subclass implements serve() and calls start() at the end of its constructor and stop() at
// the start of its destructor, so that no connection runs while the subclass is half-built.
class LoopbackServer
{
public:
    explicit LoopbackServer(std::uint32_t listenIp)
        : m_listenIp(listenIp)
    {
        m_listen = OpenTcpSocket();
        sockaddr_in addr = address(listenIp, 0);
        socklen_t length = sizeof addr;
        if (m_listen == kInvalidSocket || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), length) != 0
            || ::listen(m_listen, SOMAXCONN) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            const std::string reason = std::to_string(lastError());
            closeAll();
            throw std::runtime_error("cannot start a loopback server: error " + reason);
        }
        SetNonBlocking(m_listen);
        m_port = ntohs(addr.sin_port);
    }

    virtual ~LoopbackServer()
    {
        stop();
        closeAll();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint32_t ip() const { return m_listenIp; }
    std::uint16_t port() const { return m_port; }
    // Connections accepted so far.
    int connections() const { return m_accepted.load(); }

protected:
    // Runs on a thread of its own for each connection; the socket is non-blocking and is closed
    // when serve() returns. Every helper below returns false once the server stops.
    virtual void serve(NativeSocket client) = 0;

    void start()
    {
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    void stop()
    {
        if (!m_acceptor.joinable())
            return;
        m_stopping.store(true); // every wait sees it within one slice
        m_acceptor.join();
        for (auto& worker : m_workers)
            worker.thread.join();
        m_workers.clear();
    }

    static sockaddr_in address(std::uint32_t ip, std::uint16_t port)
    {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        std::memcpy(&addr.sin_addr, &ip, 4);
        return addr;
    }

    static std::string dotted(std::uint32_t ip)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(&ip);
        return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.'
            + std::to_string(b[3]);
    }

    // The address of the other end of s.
    static std::uint32_t peerOf(NativeSocket s)
    {
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length);
        std::uint32_t ip;
        std::memcpy(&ip, &peer.sin_addr, 4);
        return ip;
    }

    // Waits for events on s; false once the server stops.
    bool wait(NativeSocket s, short events) const
    {
        while (!m_stopping.load()) {
            const int n = PollOne(s, events, kSliceMs);
            if (n > 0)
                return true;
            if (n < 0 && !interrupted())
                return false;
        }
        return false;
    }

    // Some bytes appended to buffer; false at end of stream, on an error, or once stopping.
    bool readSome(NativeSocket s, std::string& buffer) const
    {
        char chunk[4096];
        for (;;) {
            const auto n = ::recv(s, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0 || !wouldBlock() || !wait(s, POLLIN))
                return false;
        }
    }

    // Reads until buffer holds at least n bytes.
    bool readAtLeast(NativeSocket s, std::string& buffer, std::size_t n) const
    {
        while (buffer.size() < n)
            if (!readSome(s, buffer))
                return false;
        return true;
    }

    // Reads until buffer holds a request or response head; its length with the blank line, or 0
    // when the peer closed first or the head grows past maxHead.
    std::size_t readHead(NativeSocket s, std::string& buffer, std::size_t maxHead = 16384) const
    {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (buffer.size() > maxHead || !readSome(s, buffer))
                return 0;
        return end + 4;
    }

    bool sendAll(NativeSocket s, std::string_view data) const
    {
        while (!data.empty()) {
#ifdef _WIN32
            const int n = ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
#else
            const auto n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
#endif
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if ((n < 0 && !wouldBlock()) || !wait(s, POLLOUT))
                return false;
        }
        return true;
    }

    // Reads and drops everything until the peer closes.
    void drain(NativeSocket s) const
    {
        std::string sink;
        while (readSome(s, sink))
            sink.clear();
    }

    // Ends our side and drains, so that closing never resets the connection under bytes the peer
    // has not read yet.
    void finish(NativeSocket s) const
    {
        ::shutdown(s, kShutSend);
        drain(s);
    }

    // A connection to ip:port from the address from, or kInvalidSocket.
    NativeSocket connectFrom(std::uint32_t from, std::uint32_t ip, std::uint16_t port) const
    {
        const NativeSocket s = OpenTcpSocket();
        if (s == kInvalidSocket)
            return kInvalidSocket;
        SetNonBlocking(s);
        sockaddr_in local = address(from, 0);
        sockaddr_in remote = address(ip, port);
        int error = 0;
        socklen_t length = sizeof error;
        if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || (::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0
                && (!connecting() || !wait(s, POLLOUT)
                    || ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0
                    || error != 0))) {
            CloseSocket(s);
            return kInvalidSocket;
        }
        return s;
    }

    // Passes bytes both ways until both sides have closed (or the server stops).
    void relay(NativeSocket a, NativeSocket b) const
    {
        const NativeSocket ends[2] = { a, b };
        bool open[2] = { true, true };
        std::string chunk;
        while ((open[0] || open[1]) && !m_stopping.load()) {
            // A closed side leaves the set: its hang-up would wake poll() at once, again and again.
            PollEntry fds[2] {};
            int sideOf[2] {};
            unsigned count = 0;
            for (int side = 0; side < 2; ++side)
                if (open[side]) {
                    fds[count].fd = ends[side];
                    fds[count].events = POLLIN;
                    sideOf[count++] = side;
                }
#ifdef _WIN32
            const int n = ::WSAPoll(fds, count, kSliceMs);
#else
            const int n = ::poll(fds, count, kSliceMs);
#endif
            if (n < 0) {
                if (interrupted())
                    continue;
                return;
            }
            for (unsigned i = 0; i < count; ++i) {
                const int side = sideOf[i];
                if (fds[i].revents == 0)
                    continue;
                chunk.clear();
                if (!readSome(ends[side], chunk)) {
                    open[side] = false;
                    ::shutdown(ends[1 - side], kShutSend);
                } else if (!sendAll(ends[1 - side], chunk)) {
                    return;
                }
            }
        }
    }

private:
    // Bounds a server: more connections at once are closed unanswered.
    static constexpr std::size_t kMaxConnections = 2048;
    // How long a wait sleeps between looks at the stop flag.
    static constexpr int kSliceMs = 20;
#ifdef _WIN32
    static constexpr int kShutSend = SD_SEND;
    static int lastError() { return ::WSAGetLastError(); }
    static bool wouldBlock() { return lastError() == WSAEWOULDBLOCK || lastError() == WSAEINTR; }
    static bool connecting() { return lastError() == WSAEWOULDBLOCK; }
    static bool interrupted() { return lastError() == WSAEINTR; }
#else
    static constexpr int kShutSend = SHUT_WR;
    static int lastError() { return errno; }
    static bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
    static bool connecting() { return errno == EINPROGRESS; }
    static bool interrupted() { return errno == EINTR; }
#endif

    struct Worker
    {
        std::thread thread;
        std::atomic<bool> done { false };
    };

    void closeAll()
    {
        if (m_listen != kInvalidSocket)
            CloseSocket(m_listen);
        m_listen = kInvalidSocket;
    }

    void acceptLoop()
    {
        while (wait(m_listen, POLLIN)) {
            const NativeSocket client = ::accept(m_listen, nullptr, nullptr);
            if (client == kInvalidSocket) {
                // Out of descriptors the queue stays readable: pause instead of spinning on it.
                if (!wouldBlock())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
#ifndef _WIN32
            ::fcntl(client, F_SETFD, FD_CLOEXEC);
#endif
            SetNonBlocking(client);
            m_accepted.fetch_add(1);
            m_workers.remove_if([](Worker& worker) {
                if (!worker.done.load())
                    return false;
                worker.thread.join();
                return true;
            });
            if (m_workers.size() >= kMaxConnections) {
                CloseSocket(client);
                continue;
            }
            Worker& worker = m_workers.emplace_back();
            worker.thread = std::thread([this, client, &worker] {
                serve(client);
                CloseSocket(client);
                worker.done.store(true);
            });
        }
    }

    const std::uint32_t m_listenIp;
    NativeSocket m_listen = kInvalidSocket;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_accepted { 0 };
    std::list<Worker> m_workers; // only the acceptor touches the list, until it is joined
    std::thread m_acceptor;
};

} // namespace testing_support
