// Which proxies a feed may aim our probes at: a feed from elsewhere must not turn the checks on the
// user's own network.
#pragma once

#include <cstdint>
#include <string_view>

namespace net {

// True for an IPv4 address (host order) no public proxy has: 0/8, loopback 127/8, RFC 1918
// (10/8, 172.16/12, 192.168/16), CGNAT 100.64/10, link-local 169.254/16, the IETF's 192.0.0/24,
// the documentation nets 192.0.2/24, 198.51.100/24 and 203.0.113/24, the benchmark net 198.18/15,
// multicast 224/4 and the reserved 240/4 (the broadcast address among them).
bool IsNonPublicIpv4(std::uint32_t hostOrder);
// The same for an address as the feed stores it: its bytes in memory are a, b, c, d.
bool IsNonPublicAddress(std::uint32_t networkOrder);

// True when a URL's host is this machine or its network: "localhost" (or a name under it), ::1, or
// a dotted IPv4 address that IsNonPublicIpv4 holds. Names are not resolved.
bool IsLocalHost(std::string_view host);

// The host of an http(s) URL ("http://user@host:port/path"), or empty when it has none.
std::string_view UrlHost(std::string_view url);

} // namespace net
