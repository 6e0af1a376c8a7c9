// The endpoint's tunnels through the proxy client (norvane_proxy).
#pragma once

#include "endpoint/Endpoint.h"

namespace endpoint {

// Opens each tunnel with proxy::AsyncOpenTunnel, the upstream's credentials included.
TunnelOpener ProxyOpener();

} // namespace endpoint
