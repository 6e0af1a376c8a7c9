// An endpoint on its own thread for tests, and a blocking client that speaks to it byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "endpoint/Endpoint.h"

namespace testing_support {

// A connection to 127.0.0.1:port with blocking calls and a receive limit.
class RawClient
{
public:
    explicit RawClient(std::uint16_t port, int timeoutMs = 5000)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Exactly n bytes, or fewer when the peer closed or the limit passed.
    std::string read(std::size_t n)
    {
        std::string out;
        char chunk[4096];
        while (out.size() < n) {
            const auto got = ::recv(m_fd, chunk, std::min(sizeof chunk, n - out.size()), 0);
            if (got <= 0)
                break;
            out.append(chunk, static_cast<std::size_t>(got));
        }
        return out;
    }

    // Everything until the peer closes (or the limit passes).
    std::string readAll()
    {
        std::string out;
        char chunk[4096];
        for (;;) {
            const auto got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            out.append(chunk, static_cast<std::size_t>(got));
        }
        return out;
    }

    // True when the peer has closed: a read returns 0 (or the connection was reset).
    bool closedByPeer()
    {
        char c;
        const auto got = ::recv(m_fd, &c, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

    // SOCKS5 without authentication up to the reply; the reply's code, or -1.
    int socksConnect(const std::string& host, std::uint16_t port)
    {
        if (!send(std::string("\x05\x01\x00", 3)) || read(2) != std::string("\x05\x00", 2))
            return -1;
        return socksRequest(host, port);
    }

    int socksRequest(const std::string& host, std::uint16_t port)
    {
        std::string request("\x05\x01\x00\x03", 4);
        request += static_cast<char>(host.size());
        request += host;
        request += static_cast<char>(port >> 8);
        request += static_cast<char>(port & 0xFF);
        if (!send(request))
            return -1;
        const std::string reply = read(10);
        return reply.size() == 10 ? static_cast<unsigned char>(reply[1]) : -1;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// The endpoint running on a thread of its own until destroyed.
class RunningEndpoint
{
public:
    RunningEndpoint(endpoint::EndpointOptions options, endpoint::UpstreamSet& set, endpoint::TunnelOpener opener)
    {
        options.listenPort = 0;
        m_endpoint = std::make_unique<endpoint::Endpoint>(std::move(options), set, std::move(opener),
            [this](std::string line) {
                std::lock_guard lock(m_mutex);
                m_log.push_back(std::move(line));
            });
        auto bound = m_endpoint->listen();
        if (!bound)
            throw std::runtime_error(bound.error().message);
        m_port = *bound;
        m_thread = std::thread([this] { m_endpoint->run(); });
    }
    ~RunningEndpoint()
    {
        m_endpoint->stop();
        m_thread.join();
    }

    std::uint16_t port() const { return m_port; }
    endpoint::Endpoint& get() { return *m_endpoint; }
    std::vector<std::string> log()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    std::unique_ptr<endpoint::Endpoint> m_endpoint;
    std::thread m_thread;
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

} // namespace testing_support
