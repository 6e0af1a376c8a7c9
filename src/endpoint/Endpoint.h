// The local endpoint: one port that speaks SOCKS5 and HTTP proxying, told apart by the first byte,
// and forwards each client connection through an upstream proxy picked from an UpstreamSet. One
// event loop holds every connection; an idle one costs no buffer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/Result.h"
#include "endpoint/ClientProtocol.h"
#include "endpoint/UpstreamSet.h"
#include "proxy/Tunnel.h"

namespace endpoint {

// How opening a tunnel through an upstream ended: the proxy client's own result.
using TunnelError = proxy::TunnelError;
using TunnelOutcome = proxy::TunnelResult;

using TunnelHandler = proxy::TunnelHandler;
// Opens a tunnel through upstream to host:port within timeout and calls the handler once, on
// executor, with the open socket (or a closed one and the error).
using TunnelOpener = std::function<void(const boost::asio::any_io_executor& executor, const UpstreamProxy& upstream,
    const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout, TunnelHandler handler)>;

// Whether a failed tunnel speaks against the upstream itself rather than the target.
bool IsUpstreamFault(const TunnelOutcome& outcome);

// A log line, already formatted; called on the loop thread, so it must not block.
using LogSink = std::function<void(std::string line)>;

struct EndpointOptions
{
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 8087; // 0 takes a free one
    std::optional<Credentials> auth; // clients must authenticate with this user (and options) and password
    bool allowPrivate = false; // forward to loopback, private and link-local targets too
    std::size_t maxClients = 4096; // past it a new connection is closed at once
    std::chrono::milliseconds handshakeTimeout { 10000 }; // first byte to an open tunnel
    std::chrono::milliseconds connectTimeout { 5000 }; // one tunnel through one upstream
    std::chrono::milliseconds idleTimeout { 300000 }; // a relay with no byte either way
    std::chrono::milliseconds totalTimeout { 6 * 3600 * 1000 }; // a connection's whole life
    int maxTries = 3; // upstreams tried for one client connection
    bool jsonLog = false;
};

struct EndpointStats
{
    std::uint64_t clients = 0; // held now
    std::uint64_t accepted = 0;
    std::uint64_t turnedAway = 0; // closed at once past maxClients
    std::uint64_t tunnels = 0; // client connections that got a tunnel
    std::uint64_t failures = 0; // client connections whose every try failed, or that found no upstream
    std::uint64_t tries = 0; // tunnels attempted through upstreams
    std::uint64_t bytesUp = 0;
    std::uint64_t bytesDown = 0;
};

class Endpoint
{
public:
    Endpoint(EndpointOptions options, UpstreamSet& upstreams, TunnelOpener opener, LogSink log);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Binds and listens; the port it listens on. Refuses a non-loopback address without auth.
    common::Result<std::uint16_t> listen();
    // From now on Ctrl-C and SIGTERM end run(); call before run(), on its thread.
    void stopOnInterrupt();
    // Serves until stop(); the calling thread is the endpoint's only thread.
    void run();
    // Ends run() soon; from any thread.
    void stop();
    EndpointStats stats() const;
    // What GET /status answers; from any thread.
    std::string statusJson() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace endpoint
