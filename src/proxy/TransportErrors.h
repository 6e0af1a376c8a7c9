// Asio's error codes in the terms of TunnelError.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "proxy/ProxyKind.h"

namespace proxy {

// A failed connect: NoSocket when the system gave no socket, ConnectionRefused when the port
// refused, else ConnectFailed.
inline TunnelError ConnectErrorOf(const boost::system::error_code& error)
{
    namespace e = boost::asio::error;
    if (error == e::no_descriptors || error == e::no_buffer_space || error == e::no_memory)
        return TunnelError::NoSocket;
    if (error == e::connection_refused)
        return TunnelError::ConnectionRefused;
    return TunnelError::ConnectFailed;
}

} // namespace proxy
