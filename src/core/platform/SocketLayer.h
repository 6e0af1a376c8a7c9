// The operating system's socket layer and name service, behind a seam so core code holds no OS header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SocketLayer
{
public:
    virtual ~SocketLayer() = default;

    // Starts the socket layer (Winsock 2.2 on Windows; nothing to start on POSIX). True when it runs.
    virtual bool start() = 0;
    // Stops what start() started. REQUIRES: a successful start() before.
    virtual void stop() = 0;
    // The IPv4 addresses of a host name as network order values, in the resolver's order; empty when
    // the name does not resolve. Blocks until the resolver answers. Thread-safe.
    virtual std::vector<std::uint32_t> resolveIpv4(const std::string& name) = 0;
    // This host's name, or nothing when the system has none to give. Thread-safe.
    virtual std::optional<std::string> hostName() = 0;
};

// The system's socket layer; lives for the whole process.
SocketLayer& SystemSocketLayer();

} // namespace platform
