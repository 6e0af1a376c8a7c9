#include "proxy/HttpProxy.h"

#include <algorithm>

#include "proxy/ProxyAddress.h"

namespace proxy {

std::string HostPort(std::string_view host, std::uint16_t port)
{
    std::string out;
    if (host.find(':') != std::string_view::npos)
        out.append("[").append(host).append("]");
    else
        out.append(host);
    return out + ':' + std::to_string(port);
}

std::string BasicCredentials(std::string_view user, std::string_view password)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain;
    plain.reserve(user.size() + 1 + password.size());
    plain.append(user).append(":").append(password);
    std::string out = "Basic ";
    std::size_t i = 0;
    for (; i + 3 <= plain.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(plain[i])) << 16)
            | (std::uint32_t(std::uint8_t(plain[i + 1])) << 8) | std::uint8_t(plain[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = plain.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(plain[i])) << 16;
        if (rest == 2)
            v |= std::uint32_t(std::uint8_t(plain[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string BuildHttpConnect(std::string_view host, std::uint16_t port, std::string_view user, std::string_view password)
{
    const std::string target = HostPort(host, port);
    std::string out = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!user.empty())
        out += "Proxy-Authorization: " + BasicCredentials(user, password) + "\r\n";
    out += "\r\n";
    return out;
}

ReplyParse ParseHttpHead(std::string_view bytes, std::size_t maxHead)
{
    ReplyParse parse;
    parse.need = 12; // "HTTP/1.1 200"
    constexpr std::string_view kStart = "HTTP/1.";
    const std::size_t common = std::min(bytes.size(), kStart.size());
    if (bytes.substr(0, common) != kStart.substr(0, common)) {
        parse.status = ParseStatus::Bad;
        parse.error = TunnelError::BadReply;
        return parse;
    }
    if (bytes.size() >= 12) {
        const bool shaped = (bytes[7] == '0' || bytes[7] == '1') && bytes[8] == ' ' && bytes[9] >= '1'
            && bytes[9] <= '5' && bytes[10] >= '0' && bytes[10] <= '9' && bytes[11] >= '0' && bytes[11] <= '9';
        if (!shaped) {
            parse.status = ParseStatus::Bad;
            parse.error = TunnelError::BadReply;
            return parse;
        }
        parse.code = (bytes[9] - '0') * 100 + (bytes[10] - '0') * 10 + (bytes[11] - '0');
        parse.error = TunnelError::None;
    }
    // A bare LF LF ends a head too, for lenient servers; whichever blank line comes first.
    const std::string_view window = bytes.substr(0, maxHead);
    const std::size_t crlf = window.find("\r\n\r\n");
    const std::size_t lf = window.find("\n\n");
    if (parse.code >= 0 && (crlf != std::string_view::npos || lf != std::string_view::npos)) {
        parse.status = ParseStatus::Done;
        parse.need = crlf < lf ? crlf + 4 : lf + 2;
        return parse;
    }
    if (bytes.size() >= maxHead) {
        parse.status = ParseStatus::Bad;
        parse.error = TunnelError::BadReply;
        return parse;
    }
    parse.need = std::max(parse.need, bytes.size() + 1);
    return parse;
}

TunnelError ConnectVerdict(int status, bool sentCredentials)
{
    if (status >= 200 && status < 300)
        return TunnelError::None;
    switch (status) {
    case 401: // tinyproxy's answer to credentials it turns down
    case 407:
        return sentCredentials ? TunnelError::WrongPassword : TunnelError::NeedsPassword;
    case 403:
        return TunnelError::Refused;
    case 501: // a web server that knows no CONNECT
        return TunnelError::BadReply;
    default:
        // 5xx: the proxy could not reach the target (tinyproxy's 500, squid's 503, 502, 504).
        return status >= 500 && status < 600 ? TunnelError::HostUnreachable : TunnelError::BadReply;
    }
}

} // namespace proxy
