#include "proxy/ProxyKind.h"

#include "proxy/Socks.h"

namespace proxy {

namespace {

bool equalsLower(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

} // namespace

std::string_view KindName(ProxyKind kind)
{
    switch (kind) {
    case ProxyKind::Socks4:
        return "socks4";
    case ProxyKind::Socks4a:
        return "socks4a";
    case ProxyKind::Socks5:
        return "socks5";
    case ProxyKind::Http:
        return "http";
    }
    return "";
}

std::optional<ProxyKind> KindFromScheme(std::string_view scheme)
{
    if (equalsLower(scheme, "socks4"))
        return ProxyKind::Socks4;
    if (equalsLower(scheme, "socks4a"))
        return ProxyKind::Socks4a;
    if (equalsLower(scheme, "socks5") || equalsLower(scheme, "socks5h"))
        return ProxyKind::Socks5;
    if (equalsLower(scheme, "http"))
        return ProxyKind::Http;
    return std::nullopt;
}

std::string_view TunnelErrorWords(TunnelError error, ProxyKind kind, int replyCode)
{
    switch (error) {
    case TunnelError::None:
        return "";
    case TunnelError::ConnectFailed:
        return "no answer";
    case TunnelError::Refused:
        if (kind == ProxyKind::Socks5 && replyCode == kSocks5ConnectionRefused)
            return "target refused the proxy";
        if (kind == ProxyKind::Socks5 && replyCode == kSocks5GeneralFailure)
            return "proxy failed to connect";
        if (kind == ProxyKind::Socks5 && replyCode == kSocks5NoAcceptableMethod)
            return "proxy takes none of our methods";
        return "refused by the proxy's rules";
    case TunnelError::HostUnreachable:
        return "host unreachable";
    case TunnelError::NeedsPassword:
        return "proxy wants a password";
    case TunnelError::WrongPassword:
        return "wrong password";
    case TunnelError::BadReply:
        return "not a proxy";
    case TunnelError::TimedOut:
        return "timed out";
    case TunnelError::Cancelled:
        return "cancelled";
    case TunnelError::NoSocket:
        return "no socket";
    case TunnelError::ConnectionRefused:
        return "connection refused";
    case TunnelError::Other:
        return "no answer";
    }
    return "";
}

} // namespace proxy
