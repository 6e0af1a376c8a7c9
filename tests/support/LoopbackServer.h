// A small TCP server on loopback for tests: one thread accepts, one thread serves each connection
// with the helpers below, and stopping wakes every wait and joins every thread.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "support/Loopback.h"

namespace testing_support {

// A subclass implements serve() and calls start() at the end of its constructor and stop() at
// the start of its destructor, so that no connection runs while the subclass is half-built.
class LoopbackServer
{
public:
    explicit LoopbackServer(std::uint32_t listenIp)
        : m_listenIp(listenIp)
    {
        m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr = address(listenIp, 0);
        socklen_t length = sizeof addr;
        if (m_stop < 0 || m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), length) != 0
            || ::listen(m_listen, SOMAXCONN) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            const std::string reason = std::strerror(errno);
            closeAll();
            throw std::runtime_error("cannot start a loopback server: " + reason);
        }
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
    virtual void serve(int client) = 0;

    void start()
    {
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    void stop()
    {
        if (!m_acceptor.joinable())
            return;
        const std::uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one); // readable from now on: every wait returns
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
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &ip, text, sizeof text);
        return text;
    }

    // The address of the other end of fd.
    static std::uint32_t peerOf(int fd)
    {
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
        std::uint32_t ip;
        std::memcpy(&ip, &peer.sin_addr, 4);
        return ip;
    }

    // Waits for events on fd; false once the server stops.
    bool wait(int fd, short events) const
    {
        pollfd fds[2] = { { fd, events, 0 }, { m_stop, POLLIN, 0 } };
        while (::poll(fds, 2, -1) < 0)
            if (errno != EINTR)
                return false;
        return fds[1].revents == 0;
    }

    // Some bytes appended to buffer; false at end of stream, on an error, or once stopping.
    bool readSome(int fd, std::string& buffer) const
    {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR) || !wait(fd, POLLIN))
                return false;
        }
    }

    // Reads until buffer holds at least n bytes.
    bool readAtLeast(int fd, std::string& buffer, std::size_t n) const
    {
        while (buffer.size() < n)
            if (!readSome(fd, buffer))
                return false;
        return true;
    }

    // Reads until buffer holds a request or response head; its length with the blank line, or 0
    // when the peer closed first or the head grows past maxHead.
    std::size_t readHead(int fd, std::string& buffer, std::size_t maxHead = 16384) const
    {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (buffer.size() > maxHead || !readSome(fd, buffer))
                return 0;
        return end + 4;
    }

    bool sendAll(int fd, std::string_view data) const
    {
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || !wait(fd, POLLOUT))
                return false;
        }
        return true;
    }

    // Reads and drops everything until the peer closes.
    void drain(int fd) const
    {
        std::string sink;
        while (readSome(fd, sink))
            sink.clear();
    }

    // Ends our side and drains, so that closing never resets the connection under bytes the peer
    // has not read yet.
    void finish(int fd) const
    {
        ::shutdown(fd, SHUT_WR);
        drain(fd);
    }

    // A connection to ip:port from the address from, or -1.
    int connectFrom(std::uint32_t from, std::uint32_t ip, std::uint16_t port) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in local = address(from, 0);
        sockaddr_in remote = address(ip, port);
        int error = 0;
        socklen_t length = sizeof error;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0
                && (errno != EINPROGRESS || !wait(fd, POLLOUT)
                    || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0))) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Passes bytes both ways until both sides have closed (or the server stops).
    void relay(int a, int b) const
    {
        const int ends[2] = { a, b };
        bool open[2] = { true, true };
        std::string chunk;
        while (open[0] || open[1]) {
            // A closed side leaves the set: its hang-up would wake poll() at once, again and again.
            pollfd fds[3] = { { open[0] ? ends[0] : -1, POLLIN, 0 }, { open[1] ? ends[1] : -1, POLLIN, 0 },
                { m_stop, POLLIN, 0 } };
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[2].revents != 0)
                return;
            for (int side = 0; side < 2; ++side) {
                if (!open[side] || fds[side].revents == 0)
                    continue;
                chunk.clear();
                if (!readSome(ends[side], chunk)) {
                    open[side] = false;
                    ::shutdown(ends[1 - side], SHUT_WR);
                } else if (!sendAll(ends[1 - side], chunk)) {
                    return;
                }
            }
        }
    }

private:
    // Bounds a server: more connections at once are closed unanswered.
    static constexpr std::size_t kMaxConnections = 2048;

    struct Worker
    {
        std::thread thread;
        std::atomic<bool> done { false };
    };

    void closeAll()
    {
        if (m_listen >= 0)
            ::close(m_listen);
        if (m_stop >= 0)
            ::close(m_stop);
        m_listen = m_stop = -1;
    }

    void acceptLoop()
    {
        while (wait(m_listen, POLLIN)) {
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) {
                // Out of descriptors the queue stays readable: pause instead of spinning on it.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    pollfd stop { m_stop, POLLIN, 0 };
                    ::poll(&stop, 1, 10);
                }
                continue;
            }
            m_accepted.fetch_add(1);
            m_workers.remove_if([](Worker& worker) {
                if (!worker.done.load())
                    return false;
                worker.thread.join();
                return true;
            });
            if (m_workers.size() >= kMaxConnections) {
                ::close(client);
                continue;
            }
            Worker& worker = m_workers.emplace_back();
            worker.thread = std::thread([this, client, &worker] {
                serve(client);
                ::close(client);
                worker.done.store(true);
            });
        }
    }

    const std::uint32_t m_listenIp;
    int m_stop = -1;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_accepted { 0 };
    std::list<Worker> m_workers; // only the acceptor touches the list, until it is joined
    std::thread m_acceptor;
};

} // namespace testing_support
