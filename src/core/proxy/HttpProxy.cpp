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

std::optional<HttpUrl> ParseHttpUrl(std::string_view url)
{
    constexpr std::string_view kScheme = "http://";
    if (url.size() <= kScheme.size() || url.size() > 4096)
        return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
        if (c != kScheme[i])
            return std::nullopt;
    }
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == '#')
            return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    const std::size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    HttpUrl out;
    out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (out.target.front() == '?')
        out.target.insert(0, "/");
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        if (!ParseIpv6(host))
            return std::nullopt;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return std::nullopt;
        if (!after.empty())
            port = after.substr(1);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    const auto form = ClassifyHost(host);
    if (!form || (*form == HostForm::Ipv6 && authority.front() != '['))
        return std::nullopt;
    if (!port.empty()) {
        std::uint64_t value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9' || value > 65535)
                return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (value == 0 || value > 65535)
            return std::nullopt;
        out.port = static_cast<std::uint16_t>(value);
    }
    out.host = std::string(host);
    for (char& c : out.host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string BuildHttpGet(const HttpUrl& url, bool proxied, std::string_view user, std::string_view password)
{
    const std::string hostPort = url.port == 80 ? (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host)
                                                : HostPort(url.host, url.port);
    std::string out = "GET ";
    if (proxied)
        out += "http://" + hostPort;
    out += url.target + " HTTP/1.1\r\nHost: " + hostPort
        + "\r\nUser-Agent: Norvane\r\nAccept: */*\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n";
    if (proxied && !user.empty())
        out += "Proxy-Authorization: " + BasicCredentials(user, password) + "\r\n";
    out += "Connection: close\r\n\r\n";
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
