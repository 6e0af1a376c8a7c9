// Where the endpoint may send a client: never back into this machine or its private networks by
// default, so that a listener reachable from elsewhere is no way into them.
#pragma once

#include <string_view>

namespace endpoint {

enum class AddressScope {
    Public, // a public address, or a name that is not known to mean this machine
    Loopback, // 127.0.0.0/8, ::1, "localhost" and names under it
    Private, // RFC 1918, CGNAT 100.64/10, IPv6 unique local fc00::/7
    LinkLocal, // 169.254/16, fe80::/10
    Special, // 0/8, multicast, reserved, broadcast, ::, and anything else that is no host
};

// The scope of a target host: an IPv4 address in any form inet_aton reads ("127.1", "0x7f000001"),
// an IPv6 address (IPv4-mapped ones by their IPv4 part), or a name. Names are not resolved: the
// upstream resolves them, from its own network.
AddressScope ScopeOf(std::string_view host);

// True when a connection to host may go out: a public scope, or any scope with allowPrivate.
bool TargetAllowed(std::string_view host, bool allowPrivate);

// True when the listen address is a loopback address ("127.x.y.z", "::1", "localhost").
bool IsLoopbackListen(std::string_view host);

} // namespace endpoint
