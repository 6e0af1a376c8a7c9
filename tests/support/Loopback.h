// Loopback endpoints for connect tests: accepting, refusing and hanging ports, and resource counts.
#pragma once

#include "support/Sockets.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <gtest/gtest.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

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
        m_fd = OpenTcpSocket();
        if (m_fd == kInvalidSocket)
            throw std::runtime_error("socket");
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        std::memcpy(&addr.sin_addr, &ip, 4);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
        if (backlog >= 0 && ::listen(m_fd, backlog) != 0)
            throw std::runtime_error("listen");
        SetNonBlocking(m_fd); // so that drain() never blocks
        socklen_t length = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length);
        m_ip = ip;
        m_port = ntohs(addr.sin_port);
    }
    ~LoopbackSocket()
    {
        for (NativeSocket fd : m_held)
            CloseSocket(fd);
        CloseSocket(m_fd);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    std::uint32_t ip() const { return m_ip; }
    std::uint16_t port() const { return m_port; }

    // Accepts and closes every connection waiting in the queue.
    void drain()
    {
        for (;;) {
            const NativeSocket fd = ::accept(m_fd, nullptr, nullptr);
            if (fd == kInvalidSocket)
                return;
            CloseSocket(fd);
        }
    }

protected:
    // Connects client sockets until one stays pending: the accept queue is then full and Linux
    // drops further SYNs, so new connects to this port hang until their own time limit.
    void fillQueue()
    {
        for (int i = 0; i < 64; ++i) {
            const NativeSocket fd = OpenTcpSocket();
            SetNonBlocking(fd);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(m_port);
            std::memcpy(&addr.sin_addr, &m_ip, 4);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_held.push_back(fd);
            if (PollOne(fd, POLLOUT, 200) == 0)
                return;
        }
        throw std::runtime_error("the accept queue never filled");
    }

private:
    NativeSocket m_fd = kInvalidSocket;
    std::uint32_t m_ip = 0;
    std::uint16_t m_port = 0;
    std::vector<NativeSocket> m_held;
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

#ifndef _WIN32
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
#endif

// Open descriptors (handles on Windows) and threads of this process.
struct ResourceCount
{
    int fds;
    int threads;
    bool operator==(const ResourceCount&) const = default;
};

#ifdef _WIN32
// Whether this runs under wine, whose ntdll alone exports wine_get_version.
inline bool UnderWine()
{
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine answers GetProcessHandleCount with 0, so under wine only the threads are really counted.
inline int OpenDescriptors()
{
    DWORD handles = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &handles) ? static_cast<int>(handles) : -1;
}

// Whether a thread began in this program's own image, as every thread of ours does (std::thread is
// linked in statically); the system's worker threads, which Windows and wine start and keep when
// they like, begin in its DLLs.
inline bool StartedInThisProgram(DWORD threadId)
{
    using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    static const auto image = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
    static const std::uintptr_t imageEnd = [] {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
        return image + nt->OptionalHeader.SizeOfImage;
    }();
    HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
    if (thread == nullptr || query == nullptr)
        return true;
    std::uintptr_t start = 0;
    constexpr int kThreadQuerySetWin32StartAddress = 9;
    const bool known = query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) == 0;
    ::CloseHandle(thread);
    return !known || (start >= image && start < imageEnd);
}

inline int LiveThreads()
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int n = 0;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == ::GetCurrentProcessId() && StartedInThisProgram(entry.th32ThreadID);
    ::CloseHandle(snapshot);
    return n;
}
#else
inline int OpenDescriptors()
{
    return CountEntries("/proc/self/fd");
}

inline int LiveThreads()
{
    return CountEntries("/proc/self/task");
}
#endif

inline ResourceCount CountResources()
{
    // A sanitizer runtime (ThreadSanitizer) starts a helper thread of its own with the program's
    // first thread; make and join one before the first count so that the helper is already part of
    // the baseline, and let the joined thread leave /proc/self/task.
    static const bool warmed = [] {
        std::thread([] {}).join();
#ifdef _WIN32
        // On Windows GoogleTest gives each thread that keeps a trace (SCOPED_TRACE) a watcher
        // thread for as long as it lives; this thread's watcher belongs in the baseline.
        {
            SCOPED_TRACE("resource baseline");
        }
#endif
        int last = -1;
        for (int i = 0; i < 100; ++i) {
            const int now = LiveThreads();
            if (now == last)
                break;
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }();
    (void)warmed;
    return { OpenDescriptors(), LiveThreads() };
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
