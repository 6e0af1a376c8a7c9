// HTTP servers on 127.0.0.1 for tests: a cpp-httplib server on a thread (on Windows, where Debian
// has no cpp-httplib, a small server with the same interface), and raw sockets for what a
// well-behaved server never does (stay silent, close mid-body, refuse).
#pragma once

#include "support/Sockets.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#include "support/MiniHttpServer.h"
#else
#include <httplib.h>
#endif

namespace testing_support {

// Register handlers on server(), then start(). Stops and joins when destroyed.
class LoopbackHttpServer
{
public:
    ~LoopbackHttpServer() { stop(); }

    httplib::Server& server() { return m_server; }

    void start()
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("cannot bind a loopback port");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

// A TCP socket bound to a free loopback port; listening or not.
class HttpTestSocket
{
public:
    explicit HttpTestSocket(bool listening)
    {
        m_fd = OpenTcpSocket();
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd == kInvalidSocket || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0
            || (listening && ::listen(m_fd, 8) != 0)
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot set up a loopback socket");
        m_port = ntohs(addr.sin_port);
    }
    ~HttpTestSocket()
    {
        if (m_fd != kInvalidSocket)
            CloseSocket(m_fd);
    }
    HttpTestSocket(const HttpTestSocket&) = delete;
    HttpTestSocket& operator=(const HttpTestSocket&) = delete;

    NativeSocket fd() const { return m_fd; }
    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // The next client, or kInvalidSocket once stop is set; looks at stop every 50 ms, since a
    // closed or shut-down listener does not wake accept() on every system.
    NativeSocket acceptUnless(const std::atomic<bool>& stop) const
    {
        while (!stop) {
            if (PollOne(m_fd, POLLIN, 50) > 0)
                return ::accept(m_fd, nullptr, nullptr);
        }
        return kInvalidSocket;
    }

    // Reads a request's header from client, whatever it holds.
    static void readRequestHead(NativeSocket client)
    {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const auto n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    NativeSocket m_fd = kInvalidSocket;
    int m_port = 0;
};

// Takes one connection on a thread of its own, reads its request head and hands the socket to
// answer(client, stop), then closes it. The destructor ends a wait that no client came to.
class OneConnectionServer
{
public:
    template <typename Answer>
    explicit OneConnectionServer(Answer answer)
        : m_socket(true)
    {
        m_thread = std::thread([this, answer = std::move(answer)] {
            const NativeSocket client = m_socket.acceptUnless(m_stop);
            if (client == kInvalidSocket)
                return;
            HttpTestSocket::readRequestHead(client);
            answer(client, m_stop);
            CloseSocket(client);
        });
    }
    ~OneConnectionServer()
    {
        m_stop = true;
        m_thread.join();
    }
    OneConnectionServer(const OneConnectionServer&) = delete;
    OneConnectionServer& operator=(const OneConnectionServer&) = delete;

    std::string url(const std::string& path) const { return m_socket.url(path); }

private:
    HttpTestSocket m_socket;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Answers one connection with the given raw bytes and then closes it, as a server does that ends
// a body by closing the connection instead of announcing its length.
class RawOnceServer : public OneConnectionServer
{
public:
    explicit RawOnceServer(std::string reply)
        : OneConnectionServer([reply = std::move(reply)](NativeSocket client, const std::atomic<bool>&) {
            SendAll(client, reply.data(), reply.size());
        })
    {
    }
};

// Answers one connection with a body of length bytes announced in full, then sent one byte every
// period: fast enough for any stall guard, slow enough to outlast a short overall limit.
class DripServer : public OneConnectionServer
{
public:
    DripServer(std::size_t length, std::chrono::milliseconds period)
        : OneConnectionServer([length, period](NativeSocket client, const std::atomic<bool>& stop) {
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
            bool up = SendAll(client, head.data(), head.size());
            for (std::size_t i = 0; up && i < length && !stop; ++i) {
                std::this_thread::sleep_for(period);
                up = SendAll(client, "x", 1);
            }
        })
    {
    }
};

} // namespace testing_support
