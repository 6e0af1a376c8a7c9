// The protocols a proxy speaks to its clients, and what can go wrong opening a way through one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace proxy {

enum class ProxyKind {
    Socks4, // the target as an IPv4 address, which we resolve
    Socks4a, // the target's name sent to the proxy, which resolves it
    Socks5, // RFC 1928; names sent to the proxy (as socks5h), user/password per RFC 1929
    Http, // a proxied absolute-form GET, or a CONNECT tunnel
};

// "socks4", "socks4a", "socks5", "http": the scheme a list line or a JSON row names the kind by.
std::string_view KindName(ProxyKind kind);
// The kind a scheme names (any case): socks4, socks4a, socks5, socks5h (as socks5) and http.
std::optional<ProxyKind> KindFromScheme(std::string_view scheme);

// How opening a tunnel (or a fetch through the proxy) ended, in transport terms; the CLI and the
// window choose their words from it.
enum class TunnelError {
    None,
    ConnectFailed, // no TCP connection to the proxy: refused or unreachable
    Refused, // the proxy answered but would not forward (its rules, or the target refused it)
    HostUnreachable, // the proxy could not reach the target
    NeedsPassword, // the proxy wants credentials we did not give
    WrongPassword, // the proxy turned down the credentials we gave
    BadReply, // bytes that are not the protocol spoken, or a reply cut short
    TimedOut, // a stage ran past its time limit
    Cancelled, // ended from outside
    NoSocket, // no local socket could be made
    ConnectionRefused, // the proxy's port refused the TCP connection
    Other, // the proxy closed without a word, or another local failure
};

// Short English words for a script's user: "refused by the proxy's rules", "host unreachable",
// "proxy wants a password", "wrong password"... replyCode is the SOCKS reply byte or the HTTP
// status seen (-1 none), which sharpens some of them; "" for None.
std::string_view TunnelErrorWords(TunnelError error, ProxyKind kind, int replyCode);

} // namespace proxy
