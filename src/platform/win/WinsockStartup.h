// Winsock must run before any socket call; the process-wide objects hold one start of their own.
#pragma once

#include <winsock2.h>

namespace platform {

// Starts Winsock 2.2 for as long as it lives. WSAStartup counts, so this start and the socket
// layer's start() and stop() nest.
class WinsockStartup
{
public:
    WinsockStartup()
    {
        WSADATA data;
        m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockStartup()
    {
        if (m_started)
            ::WSACleanup();
    }
    WinsockStartup(const WinsockStartup&) = delete;
    WinsockStartup& operator=(const WinsockStartup&) = delete;

    bool started() const { return m_started; }

private:
    bool m_started = false;
};

// The start that lives for the whole process, made at first use.
inline bool EnsureWinsock()
{
    static WinsockStartup startup;
    return startup.started();
}

} // namespace platform
