// The listening side that the publisher and the local endpoint share.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "common/Result.h"

namespace proxy {

// Why a listener could not open: the error's kind, for front ends to word.
enum class ListenTrouble : std::int32_t {
    Other = 1,
    InUse, // another socket holds the address and port
    Denied, // the system forbids the port to this program
    NoAddress, // the address is not this machine's, or no such address
    NeedsAuth, // a listener open to other machines without a password (the endpoint's rule)
};
inline constexpr ListenTrouble kFirstListenTrouble = ListenTrouble::Other;
inline constexpr ListenTrouble kLastListenTrouble = ListenTrouble::NeedsAuth;

// Opens acceptor on endpoint (address reuse on, the system's longest queue), non-blocking when
// asked, and gives the port it listens on. On failure the acceptor is closed and the error reads
// "cannot listen on WHERE: ..." (for logs and scripts), its kind a ListenTrouble.
common::Result<std::uint16_t> OpenListener(boost::asio::ip::tcp::acceptor& acceptor,
    const boost::asio::ip::tcp::endpoint& endpoint, const std::string& where, bool nonBlocking = false);

} // namespace proxy
