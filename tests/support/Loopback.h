// Loopback endpoints for connect tests: accepting, refusing and hanging ports, and resource counts.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support {

// The network-order value of 127.a.b.c.
inline std::uint32_t LoopbackIp(std::uint8_t a = 0, std::uint8_t b = 0, std::uint8_t c = 1)
{
    const std::uint8_t bytes[4] = { 127, a, b, c };
    std::uint32_t ip;
    std::memcpy(&ip, bytes, 4);
    return ip;
}

// A TCP socket bound to ip on a free port; it listens with backlog unless backlog is negative.
class LoopbackSocket
{
public:
    LoopbackSocket(std::uint32_t ip, int backlog)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw std::runtime_error("socket");
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        std::memcpy(&addr.sin_addr, &ip, 4);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
        if (backlog >= 0 && ::listen(m_fd, backlog) != 0)
            throw std::runtime_error("listen");
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK); // so that drain() never blocks
        socklen_t length = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length);
        m_ip = ip;
        m_port = ntohs(addr.sin_port);
    }
    ~LoopbackSocket()
    {
        for (int fd : m_held)
            ::close(fd);
        ::close(m_fd);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    std::uint32_t ip() const { return m_ip; }
    std::uint16_t port() const { return m_port; }

    // Accepts and closes every connection waiting in the queue.
    void drain()
    {
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0)
                return;
            ::close(fd);
        }
    }

protected:
    // Connects client sockets until one stays pending: the accept queue is then full and Linux
    // drops further SYNs, so new connects to this port hang until their own time limit.
    void fillQueue()
    {
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(m_port);
            std::memcpy(&addr.sin_addr, &m_ip, 4);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_held.push_back(fd);
            pollfd p { fd, POLLOUT, 0 };
            if (::poll(&p, 1, 200) == 0)
                return;
        }
        throw std::runtime_error("the accept queue never filled");
    }

private:
    int m_fd = -1;
    std::uint32_t m_ip = 0;
    std::uint16_t m_port = 0;
    std::vector<int> m_held;
};

// Accepts connections (the kernel completes them; nobody needs to call accept).
class AcceptingPort : public LoopbackSocket
{
public:
    explicit AcceptingPort(std::uint32_t ip = LoopbackIp())
        : LoopbackSocket(ip, SOMAXCONN)
    {
    }
};

// Bound but not listening: Linux answers a SYN with a reset, so connects are refused.
class RefusingPort : public LoopbackSocket
{
public:
    explicit RefusingPort(std::uint32_t ip = LoopbackIp())
        : LoopbackSocket(ip, -1)
    {
    }
};

// Listening with a full accept queue: connects stay pending.
class HangingPort : public LoopbackSocket
{
public:
    explicit HangingPort(std::uint32_t ip = LoopbackIp())
        : LoopbackSocket(ip, 0)
    {
        fillQueue();
    }
};

inline int CountEntries(const char* dir)
{
    DIR* d = ::opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0); // the directory's own descriptor
}

// Open descriptors and threads of this process.
struct ResourceCount
{
    int fds;
    int threads;
    bool operator==(const ResourceCount&) const = default;
};

inline ResourceCount CountResources()
{
    // A sanitizer runtime (ThreadSanitizer) starts a helper thread of its own with the program's
    // first thread; make and join one before the first count so that the helper is already part of
    // the baseline, and let the joined thread leave /proc/self/task.
    static const bool warmed = [] {
        std::thread([] {}).join();
        int last = -1;
        for (int i = 0; i < 100; ++i) {
            const int now = CountEntries("/proc/self/task");
            if (now == last)
                break;
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }();
    (void)warmed;
    return { CountEntries("/proc/self/fd"), CountEntries("/proc/self/task") };
}

// A joined thread can linger in /proc/self/task for a moment after pthread_join returns (the
// kernel reaps it after waking the joiner), so wait briefly for the count to settle.
inline ResourceCount SettledResources(const ResourceCount& expected)
{
    ResourceCount now = CountResources();
    for (int i = 0; i < 200 && !(now == expected); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = CountResources();
    }
    return now;
}

} // namespace testing_support
