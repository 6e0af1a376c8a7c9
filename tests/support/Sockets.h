// The few socket calls the test helpers make, on POSIX and on Winsock alike.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace testing_support {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kInvalidSocket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
constexpr int kShutBoth = SD_BOTH;
#else
using NativeSocket = int;
constexpr NativeSocket kInvalidSocket = -1;
using PollEntry = pollfd;
constexpr int kShutBoth = SHUT_RDWR;
#endif

// Winsock needs a start before the first socket; the tests' own start lives as long as the process.
inline bool StartTestSockets()
{
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
#else
    return true;
#endif
}

// A TCP socket, not inherited by child processes.
inline NativeSocket OpenTcpSocket()
{
    StartTestSockets();
#ifdef _WIN32
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline void CloseSocket(NativeSocket s)
{
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
}

inline void SetNonBlocking(NativeSocket s)
{
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
#else
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
}

// Waits up to ms for events on one socket; the number of ready sockets (0 or 1), or -1.
inline int PollOne(NativeSocket s, short events, int ms)
{
    PollEntry p {};
    p.fd = s;
    p.events = events;
#ifdef _WIN32
    return ::WSAPoll(&p, 1, ms);
#else
    return ::poll(&p, 1, ms);
#endif
}

// Sends all of it or gives up; a peer that has gone away raises no signal.
inline bool SendAll(NativeSocket s, const char* data, std::size_t size)
{
    while (size > 0) {
#ifdef _WIN32
        const int n = ::send(s, data, static_cast<int>(size), 0);
#else
        const auto n = ::send(s, data, size, MSG_NOSIGNAL);
#endif
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace testing_support
