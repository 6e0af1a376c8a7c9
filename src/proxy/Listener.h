// The listening side that the publisher and the local endpoint share.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "common/Result.h"

namespace proxy {

// Opens acceptor on endpoint (address reuse on, the system's longest queue), non-blocking when
// asked, and gives the port it listens on. On failure the acceptor is closed and the error reads
// "cannot listen on WHERE: ...".
common::Result<std::uint16_t> OpenListener(boost::asio::ip::tcp::acceptor& acceptor,
    const boost::asio::ip::tcp::endpoint& endpoint, const std::string& where, bool nonBlocking = false);

} // namespace proxy
