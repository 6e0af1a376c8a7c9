// POSIX socket layer: there is nothing to start, names go through getaddrinfo.
#include "platform/SocketLayer.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

class PosixSocketLayer final : public SocketLayer
{
public:
    bool start() override { return true; }
    void stop() override {}

    std::vector<std::uint32_t> resolveIpv4(const std::string& name) override
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // One socket type, so each address comes once rather than once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::vector<std::uint32_t> addresses;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0)
            return addresses;
        for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET || ai->ai_addr == nullptr || ai->ai_addrlen < sizeof(sockaddr_in))
                continue;
            sockaddr_in sin;
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            addresses.push_back(sin.sin_addr.s_addr);
        }
        freeaddrinfo(list);
        return addresses;
    }

    std::optional<std::string> hostName() override
    {
        char name[256];
        if (gethostname(name, sizeof name) != 0)
            return std::nullopt;
        // POSIX leaves a truncated name without its NUL.
        name[sizeof name - 1] = '\0';
        if (name[0] == '\0')
            return std::nullopt;
        return std::string(name);
    }
};

} // namespace

SocketLayer& SystemSocketLayer()
{
    static PosixSocketLayer layer;
    return layer;
}

} // namespace platform
