#include "endpoint/ProxyOpener.h"

namespace endpoint {

TunnelOpener ProxyOpener()
{
    return [](const boost::asio::any_io_executor& executor, const UpstreamProxy& upstream, const std::string& host,
               std::uint16_t port, std::chrono::milliseconds timeout, TunnelHandler handler) {
        proxy::Upstream to;
        to.kind = ProtocolOf(upstream);
        to.host = upstream.host;
        to.port = upstream.port;
        to.user = upstream.user;
        to.password = upstream.password;
        proxy::AsyncOpenTunnel(executor, to, host, port, timeout, std::move(handler));
    };
}

} // namespace endpoint
