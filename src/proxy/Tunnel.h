// A way through a proxy to a target, on Asio: connect to the proxy, speak its handshake, hand
// the open socket on. Portable: built for Linux and Windows alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "proxy/ProxyKind.h"

namespace proxy {

struct Upstream
{
    ProxyKind kind = ProxyKind::Socks5;
    std::string host; // dotted IPv4, IPv6 without brackets, or a name (resolved by us)
    std::uint16_t port = 0;
    std::string user; // empty: no credentials offered
    std::string password; // a secret: never in detail or any text this library makes
};

struct TunnelResult
{
    TunnelError error = TunnelError::Other;
    int replyCode = -1; // the last SOCKS verdict byte (method, auth, reply) or HTTP status seen
    std::int32_t connectMs = -1; // start to the TCP connection with the proxy; -1 without one
    std::int32_t openMs = -1; // start to the tunnel's opening (handshake done); -1 when it failed
    // Bytes that came from the target together with the proxy's answer to CONNECT: the tunnel's
    // first bytes, for the caller to take before it reads the socket.
    std::string early;
    std::string detail; // the transport's words, for logs and developers; never credentials
};

// Called once, on the executor, with the open socket when error is None, else a closed one.
using TunnelHandler = std::function<void(TunnelResult, boost::asio::ip::tcp::socket)>;

// Ends an attempt still in progress: its handler then gets Cancelled. Safe to call after it ended,
// and from any thread (the work is posted to the attempt's executor).
class TunnelCancel
{
public:
    struct State;
    TunnelCancel() = default;
    explicit TunnelCancel(std::weak_ptr<State> state) : m_state(std::move(state)) {}
    void cancel() const;

private:
    std::weak_ptr<State> m_state;
};

// Opens a tunnel through upstream to targetHost:targetPort. The TCP connect to the proxy gets
// timeout, and the handshake after it timeout again. Per kind: SOCKS4 sends an IPv4 address
// (a name is resolved by us), SOCKS4a and SOCKS5 send names for the proxy to resolve, SOCKS5
// offers user/password (RFC 1929) when upstream has a user, HTTP sends CONNECT with Basic
// credentials when it has one. Never blocks; the handler runs on executor.
TunnelCancel AsyncOpenTunnel(const boost::asio::any_io_executor& executor, const Upstream& upstream,
    const std::string& targetHost, std::uint16_t targetPort, std::chrono::milliseconds timeout,
    TunnelHandler handler);

// A plain TCP connect to host:port (a name resolved by us) within timeout, with the same result:
// a direct fetch, or the connection to an HTTP proxy for a proxied GET.
TunnelCancel AsyncConnect(const boost::asio::any_io_executor& executor, const std::string& host,
    std::uint16_t port, std::chrono::milliseconds timeout, TunnelHandler handler);

} // namespace proxy
