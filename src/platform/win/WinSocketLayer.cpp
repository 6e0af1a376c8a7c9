// Winsock's socket layer: WSAStartup/WSACleanup, names through getaddrinfo.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/SocketLayer.h"
#include "WinsockStartup.h"

namespace platform {

namespace {

class WinSocketLayer final : public SocketLayer
{
public:
    bool start() override
    {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }

    void stop() override { ::WSACleanup(); }

    std::vector<std::uint32_t> resolveIpv4(const std::string& name) override
    {
        std::vector<std::uint32_t> addresses;
        // A name with a zero byte would be cut short by the resolver and name another host.
        if (!EnsureWinsock() || name.find('\0') != std::string::npos)
            return addresses;
        addrinfo hints {};
        hints.ai_family = AF_INET;
        // One socket type, so each address comes once rather than once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0)
            return addresses;
        for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET || ai->ai_addr == nullptr || ai->ai_addrlen < sizeof(sockaddr_in))
                continue;
            sockaddr_in sin;
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            addresses.push_back(sin.sin_addr.s_addr);
        }
        ::freeaddrinfo(list);
        return addresses;
    }

    std::optional<std::string> hostName() override
    {
        if (!EnsureWinsock())
            return std::nullopt;
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
            return std::nullopt;
        return std::string(name);
    }
};

} // namespace

SocketLayer& SystemSocketLayer()
{
    static WinSocketLayer layer;
    return layer;
}

} // namespace platform
