#include "proxy/Listener.h"

namespace proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

common::Result<std::uint16_t> OpenListener(
    tcp::acceptor& acceptor, const tcp::endpoint& endpoint, const std::string& where, bool nonBlocking)
{
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec && nonBlocking)
        acceptor.non_blocking(true, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return common::MakeError(common::ErrorCode::IoError, "cannot listen on " + where + ": " + ec.message());
    }
    const auto port = acceptor.local_endpoint(ec).port();
    if (ec)
        return common::MakeError(common::ErrorCode::IoError, "cannot listen on " + where + ": " + ec.message());
    return port;
}

} // namespace proxy
