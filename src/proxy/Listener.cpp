#include "proxy/Listener.h"

namespace proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

common::Error listenError(const boost::system::error_code& ec, const std::string& where)
{
    ListenTrouble trouble = ListenTrouble::Other;
    // Compared as portable conditions: Winsock's codes map to the same ones.
    namespace errc = boost::system::errc;
    if (ec == errc::address_in_use)
        trouble = ListenTrouble::InUse;
    else if (ec == errc::permission_denied)
        trouble = ListenTrouble::Denied;
    else if (ec == errc::address_not_available)
        trouble = ListenTrouble::NoAddress;
    return common::MakeError(
        common::ErrorCode::IoError, "cannot listen on " + where + ": " + ec.message(), static_cast<std::int32_t>(trouble));
}

} // namespace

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
        return listenError(ec, where);
    }
    const auto port = acceptor.local_endpoint(ec).port();
    if (ec)
        return listenError(ec, where);
    return port;
}

} // namespace proxy
