#include "endpoint/ClientProtocol.h"

#include <array>
#include <cstdio>

namespace endpoint {

namespace {

std::uint8_t byteAt(std::string_view bytes, std::size_t i)
{
    return static_cast<std::uint8_t>(bytes[i]);
}

template <typename T>
Parsed<T> needMore()
{
    return {};
}

template <typename T>
Parsed<T> failed(ParseError error)
{
    Parsed<T> parsed;
    parsed.state = ParseState::Error;
    parsed.error = error;
    return parsed;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// RFC 5952's text: lower-case hex groups, the longest run of two or more zero groups as "::".
std::string formatIpv6(const std::uint8_t* bytes)
{
    std::array<unsigned, 8> groups {};
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > bestLength && j - i >= 2) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':')
            text += ':';
        char group[8];
        std::snprintf(group, sizeof group, "%x", groups[i]);
        text += group;
    }
    return text;
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "host:port", "[v6]:port", or without the port when defaultPort is given.
std::optional<Target> parseAuthority(std::string_view text, std::optional<std::uint16_t> defaultPort, ParseError& error)
{
    Target target;
    std::string_view host;
    std::string_view port;
    bool hasPort = false;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            error = ParseError::Malformed;
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = ParseError::Malformed;
                return std::nullopt;
            }
            port = rest.substr(1);
            hasPort = true;
        }
        if (host.find(':') == std::string_view::npos) {
            error = ParseError::BadName;
            return std::nullopt;
        }
    } else {
        const auto colon = text.rfind(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            hasPort = true;
        } else {
            host = text;
        }
        if (host.find(':') != std::string_view::npos) {
            error = ParseError::BadName; // an IPv6 address without brackets
            return std::nullopt;
        }
    }
    if (!IsValidHost(host)) {
        error = ParseError::BadName;
        return std::nullopt;
    }
    if (hasPort) {
        const auto value = parsePort(port);
        if (!value) {
            error = ParseError::BadPort;
            return std::nullopt;
        }
        target.port = *value;
    } else if (defaultPort) {
        target.port = *defaultPort;
    } else {
        error = ParseError::BadPort;
        return std::nullopt;
    }
    target.host = std::string(host);
    return target;
}

bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

// Headers a proxy consumes or that name this hop only (RFC 9110 section 7.6.1).
bool isHopHeader(std::string_view name)
{
    for (std::string_view hop : { "connection", "proxy-connection", "keep-alive", "proxy-authorization",
             "proxy-authenticate", "te", "trailer", "upgrade" })
        if (equalsNoCase(name, hop))
            return true;
    return false;
}

const char* reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 431: return "Request Header Fields Too Large";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
    }
}

} // namespace

ClientProtocol DetectProtocol(std::uint8_t first)
{
    if (first == 0x05)
        return ClientProtocol::Socks5;
    if (first >= 'A' && first <= 'Z')
        return ClientProtocol::Http;
    return ClientProtocol::Unknown;
}

Parsed<Socks5Greeting> ParseSocks5Greeting(std::string_view bytes)
{
    if (bytes.empty())
        return needMore<Socks5Greeting>();
    if (byteAt(bytes, 0) != 5)
        return failed<Socks5Greeting>(ParseError::BadVersion);
    if (bytes.size() < 2)
        return needMore<Socks5Greeting>();
    const std::size_t count = byteAt(bytes, 1);
    if (count == 0)
        return failed<Socks5Greeting>(ParseError::NoMethods);
    if (bytes.size() < 2 + count)
        return needMore<Socks5Greeting>();
    Parsed<Socks5Greeting> parsed;
    parsed.state = ParseState::Done;
    parsed.consumed = 2 + count;
    for (std::size_t i = 0; i < count; ++i) {
        const auto method = byteAt(bytes, 2 + i);
        parsed.message.noAuth |= method == kMethodNoAuth;
        parsed.message.userPass |= method == kMethodUserPass;
    }
    return parsed;
}

Parsed<Credentials> ParseSocks5Auth(std::string_view bytes)
{
    if (bytes.empty())
        return needMore<Credentials>();
    if (byteAt(bytes, 0) != 1)
        return failed<Credentials>(ParseError::BadVersion);
    if (bytes.size() < 2)
        return needMore<Credentials>();
    const std::size_t userLength = byteAt(bytes, 1);
    if (userLength == 0)
        return failed<Credentials>(ParseError::Malformed);
    if (bytes.size() < 3 + userLength)
        return needMore<Credentials>();
    // Some clients send an empty password, which RFC 1929 does not allow; we take it.
    const std::size_t passwordLength = byteAt(bytes, 2 + userLength);
    if (bytes.size() < 3 + userLength + passwordLength)
        return needMore<Credentials>();
    Parsed<Credentials> parsed;
    parsed.state = ParseState::Done;
    parsed.consumed = 3 + userLength + passwordLength;
    parsed.message.user = std::string(bytes.substr(2, userLength));
    parsed.message.password = std::string(bytes.substr(3 + userLength, passwordLength));
    return parsed;
}

Parsed<Target> ParseSocks5Request(std::string_view bytes)
{
    if (bytes.empty())
        return needMore<Target>();
    if (byteAt(bytes, 0) != 5)
        return failed<Target>(ParseError::BadVersion);
    if (bytes.size() < 4)
        return needMore<Target>();
    if (byteAt(bytes, 1) != 1)
        return failed<Target>(ParseError::BadCommand);
    Parsed<Target> parsed;
    std::size_t portAt = 0;
    switch (byteAt(bytes, 3)) {
    case 1: {
        if (bytes.size() < 10)
            return needMore<Target>();
        parsed.message.host = std::to_string(byteAt(bytes, 4)) + '.' + std::to_string(byteAt(bytes, 5)) + '.'
            + std::to_string(byteAt(bytes, 6)) + '.' + std::to_string(byteAt(bytes, 7));
        portAt = 8;
        break;
    }
    case 3: {
        if (bytes.size() < 5)
            return needMore<Target>();
        const std::size_t length = byteAt(bytes, 4);
        if (length == 0)
            return failed<Target>(ParseError::BadName);
        if (bytes.size() < 5 + length + 2)
            return needMore<Target>();
        std::string_view name = bytes.substr(5, length);
        if (name.size() > 1 && name.back() == '.')
            name.remove_suffix(1);
        if (!IsValidHost(name) || name.find(':') != std::string_view::npos)
            return failed<Target>(ParseError::BadName);
        parsed.message.host = std::string(name);
        portAt = 5 + length;
        break;
    }
    case 4: {
        if (bytes.size() < 22)
            return needMore<Target>();
        std::uint8_t address[16];
        for (int i = 0; i < 16; ++i)
            address[i] = byteAt(bytes, 4 + i);
        parsed.message.host = formatIpv6(address);
        portAt = 20;
        break;
    }
    default:
        return failed<Target>(ParseError::BadAddressType);
    }
    parsed.message.port = static_cast<std::uint16_t>(byteAt(bytes, portAt) << 8 | byteAt(bytes, portAt + 1));
    if (parsed.message.port == 0)
        return failed<Target>(ParseError::BadPort);
    parsed.state = ParseState::Done;
    parsed.consumed = portAt + 2;
    return parsed;
}

Socks5Code ReplyForError(ParseError error)
{
    switch (error) {
    case ParseError::BadCommand: return Socks5Code::CommandNotSupported;
    case ParseError::BadAddressType: return Socks5Code::AddressTypeNotSupported;
    case ParseError::BadName:
    case ParseError::BadPort: return Socks5Code::HostUnreachable;
    default: return Socks5Code::GeneralFailure;
    }
}

std::string Socks5MethodReply(std::uint8_t method)
{
    return { '\x05', static_cast<char>(method) };
}

std::string Socks5AuthReply(bool ok)
{
    return { '\x01', ok ? '\x00' : '\x01' };
}

std::string Socks5Reply(Socks5Code code)
{
    return std::string("\x05", 1) + static_cast<char>(code) + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}

Parsed<HttpRequest> ParseHttpRequest(std::string_view bytes)
{
    // The head ends at the first empty line; LF alone ends a line too (RFC 9112 section 2.2).
    std::size_t headEnd = std::string_view::npos;
    std::size_t lineStart = 0;
    const std::size_t searched = std::min(bytes.size(), kMaxHttpHeader);
    for (std::size_t i = 0; i < searched; ++i) {
        if (bytes[i] != '\n')
            continue;
        const std::string_view line = bytes.substr(lineStart, i - lineStart);
        if (line.empty() || line == "\r") {
            if (lineStart == 0)
                return failed<HttpRequest>(ParseError::Malformed); // an empty request line
            headEnd = i + 1;
            break;
        }
        lineStart = i + 1;
    }
    if (headEnd == std::string_view::npos)
        return bytes.size() >= kMaxHttpHeader ? failed<HttpRequest>(ParseError::HeaderTooLarge)
                                              : needMore<HttpRequest>();

    Parsed<HttpRequest> parsed;
    HttpRequest& request = parsed.message;
    std::string_view head = bytes.substr(0, headEnd);
    auto nextLine = [&head]() {
        const auto lf = head.find('\n');
        std::string_view line = head.substr(0, lf);
        head.remove_prefix(lf + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        return line;
    };

    const std::string_view requestLine = nextLine();
    const auto space1 = requestLine.find(' ');
    const auto space2 = requestLine.rfind(' ');
    if (space1 == std::string_view::npos || space2 == space1)
        return failed<HttpRequest>(ParseError::Malformed);
    const std::string_view method = requestLine.substr(0, space1);
    const std::string_view target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    const std::string_view version = requestLine.substr(space2 + 1);
    if (!isToken(method) || target.empty() || target.find(' ') != std::string_view::npos
        || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return failed<HttpRequest>(ParseError::Malformed);
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return failed<HttpRequest>(ParseError::Malformed);
    request.method = std::string(method);

    ParseError error = ParseError::None;
    if (method == "CONNECT") {
        request.kind = HttpRequestKind::Connect;
        auto authority = parseAuthority(target, std::nullopt, error);
        if (!authority)
            return failed<HttpRequest>(error);
        request.target = std::move(*authority);
    } else if (target.starts_with('/')) {
        request.kind = HttpRequestKind::Local;
        request.path = std::string(target);
    } else if (startsWithNoCase(target, "http://")) {
        request.kind = HttpRequestKind::Forward;
        std::string_view rest = target.substr(7);
        const auto pathAt = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, pathAt);
        std::string_view path = pathAt == std::string_view::npos ? std::string_view("/") : rest.substr(pathAt);
        if (authority.find('@') != std::string_view::npos)
            return failed<HttpRequest>(ParseError::Malformed); // user info has no place in a request
        if (const auto hash = path.find('#'); hash != std::string_view::npos)
            path = path.substr(0, hash);
        auto parsedAuthority = parseAuthority(authority, 80, error);
        if (!parsedAuthority)
            return failed<HttpRequest>(error);
        request.target = std::move(*parsedAuthority);
        request.path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    } else if (target.find("://") != std::string_view::npos) {
        return failed<HttpRequest>(ParseError::Unsupported);
    } else {
        return failed<HttpRequest>(ParseError::Malformed);
    }

    std::string headers;
    while (!head.empty()) {
        const std::string_view line = nextLine();
        if (line.empty())
            break;
        if (line.front() == ' ' || line.front() == '\t')
            return failed<HttpRequest>(ParseError::Malformed); // obsolete line folding
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return failed<HttpRequest>(ParseError::Malformed);
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        // A bare CR or other control byte in a value could split it into two headers at the
        // origin (RFC 9112 section 2.2): refused rather than passed on.
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return failed<HttpRequest>(ParseError::Malformed);
        // A local request (/status) comes from a browser that knows no proxy: its own header.
        const bool local = request.kind == HttpRequestKind::Local;
        if (local ? equalsNoCase(name, "Authorization") : equalsNoCase(name, "Proxy-Authorization")) {
            request.badCredentials = true;
            if (startsWithNoCase(value, "Basic ")) {
                const auto decoded = DecodeBase64(trim(value.substr(6)));
                const auto separator = decoded ? decoded->find(':') : std::string::npos;
                if (separator != std::string::npos) {
                    request.credentials = Credentials { decoded->substr(0, separator), decoded->substr(separator + 1) };
                    request.badCredentials = false;
                }
            }
            continue;
        }
        // RFC 9112 section 3.2.2: a proxy replaces Host with the absolute target's authority.
        if (request.kind != HttpRequestKind::Forward || isHopHeader(name) || equalsNoCase(name, "Host"))
            continue;
        headers.append(line);
        headers += "\r\n";
    }
    if (request.kind == HttpRequestKind::Forward) {
        std::string& out = request.forwardHead;
        out = request.method + ' ' + request.path + ' ' + std::string(version) + "\r\n";
        const bool v6 = request.target.host.find(':') != std::string::npos;
        out += "Host: " + (v6 ? "[" + request.target.host + "]" : request.target.host);
        if (request.target.port != 80)
            out += ':' + std::to_string(request.target.port);
        out += "\r\n";
        out += headers;
        out += "Connection: close\r\n\r\n";
    }
    parsed.state = ParseState::Done;
    parsed.consumed = headEnd;
    return parsed;
}

std::string HttpAnswer(int status, std::string_view body, std::string_view extraHeaders, std::string_view contentType)
{
    std::string answer = "HTTP/1.1 " + std::to_string(status) + ' ' + reasonOf(status) + "\r\n";
    if (!body.empty()) {
        answer += "Content-Type: ";
        answer += contentType;
        answer += "\r\n";
    }
    answer += extraHeaders;
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    answer += body;
    return answer;
}

std::optional<std::string> DecodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0)
                return std::nullopt; // a digit after padding
            v[k] = value(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        // Bits under the padding must be zero, so that one text means one byte string.
        if ((padding == 1 && (v[2] & 3) != 0) || (padding == 2 && (v[1] & 15) != 0))
            return std::nullopt;
        const unsigned triple = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out += static_cast<char>(triple >> 16 & 0xFF);
        if (padding < 2)
            out += static_cast<char>(triple >> 8 & 0xFF);
        if (padding < 1)
            out += static_cast<char>(triple & 0xFF);
    }
    return out;
}

std::string EncodeBase64(std::string_view bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned triple = 0;
        for (std::size_t k = 0; k < 3; ++k)
            triple = triple << 8 | (k < n ? byteAt(bytes, i + k) : 0u);
        out += kDigits[triple >> 18 & 63];
        out += kDigits[triple >> 12 & 63];
        out += n > 1 ? kDigits[triple >> 6 & 63] : '=';
        out += n > 2 ? kDigits[triple & 63] : '=';
    }
    return out;
}

bool IsValidHost(std::string_view host)
{
    if (host.empty() || host.size() > kMaxHostName)
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

std::string FormatTarget(const Target& target)
{
    const bool v6 = target.host.find(':') != std::string::npos;
    return (v6 ? "[" + target.host + "]" : target.host) + ':' + std::to_string(target.port);
}

bool SameSecret(std::string_view a, std::string_view b)
{
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = i < a.size() ? a[i] : 0;
        const char y = i < b.size() ? b[i] : 0;
        differ |= static_cast<unsigned char>(x ^ y);
    }
    return differ == 0;
}

} // namespace endpoint
