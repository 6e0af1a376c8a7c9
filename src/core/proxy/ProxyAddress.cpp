#include "proxy/ProxyAddress.h"

#include <algorithm>
#include <vector>

#include "common/Ipv4.h"
#include "common/Text.h"
#include "proxy/HttpProxy.h"
#include "proxy/Socks.h"

namespace proxy {

namespace {

constexpr std::size_t kQuoted = 24;

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A short, printable piece of the line for a reason; only ever a scheme, a host or a port.
std::string quoted(std::string_view piece)
{
    std::string out;
    for (const char c : piece.substr(0, kQuoted))
        out += (c > 0x20 && c < 0x7F) ? c : '?';
    if (piece.size() > kQuoted)
        out += "...";
    return out;
}

LineParse refused(std::string reason)
{
    LineParse parse;
    parse.status = LineParse::Status::Refused;
    parse.reason = std::move(reason);
    return parse;
}

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = common::HexDigitValue(text[i + 1]);
        const int lo = common::HexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool validName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxHostName)
        return false;
    std::size_t label = 0;
    char previous = '.';
    bool letter = false;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0 || previous == '-')
                return false;
            label = 0;
        } else {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum && c != '-' && c != '_')
                return false;
            if (c == '-' && label == 0)
                return false;
            if (++label > 63)
                return false;
            letter = letter || !(c >= '0' && c <= '9');
        }
        previous = c;
    }
    // All digits and dots is a broken IPv4 address, not a name.
    return label > 0 && previous != '-' && letter;
}

std::optional<std::string> portReason(std::string_view text, std::uint16_t& port)
{
    if (text.empty())
        return "no port";
    // Quoted up to a ':' or '@' at most: what follows may be credentials.
    const std::string_view shown = text.substr(0, text.find_first_of(":@"));
    for (const char c : text)
        if (c < '0' || c > '9')
            return "port " + quoted(shown) + (shown.size() < text.size() ? "..." : "") + " is not a number";
    const auto value = common::ParseDecimal(text.substr(text.size() > 6 ? text.size() - 6 : 0), 999999);
    if (text.size() > 6 || !value || *value == 0 || *value > 65535)
        return "port " + quoted(text) + " out of range";
    port = static_cast<std::uint16_t>(*value);
    return std::nullopt;
}

// host (brackets around IPv6 already gone) into address; the reason when it is none.
std::optional<std::string> hostReason(std::string_view host, bool bracketed, ProxyAddress& address)
{
    if (host.empty())
        return std::string("no host");
    if (bracketed) {
        if (!ParseIpv6(host))
            return "bad IPv6 address " + quoted(host);
        address.form = HostForm::Ipv6;
        address.host = std::string(host);
        std::transform(address.host.begin(), address.host.end(), address.host.begin(),
            [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return std::nullopt;
    }
    if (host.back() == '.' && host.size() > 1 && !common::ParseDotted(host.substr(0, host.size() - 1)))
        host.remove_suffix(1); // a fully qualified name's root
    const auto form = ClassifyHost(host);
    if (!form)
        return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })
            ? "bad IPv4 address " + quoted(host)
            : "bad host name " + quoted(host);
    if (*form == HostForm::Ipv6)
        return std::string("an IPv6 address goes in brackets: [address]:port");
    address.form = *form;
    address.host = std::string(host);
    std::transform(address.host.begin(), address.host.end(), address.host.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::nullopt;
}

// "host:port" or "[v6]:port", and what follows the port when rest is given (the ip:port:user:pass
// form); else the port runs to the end.
std::optional<std::string> hostPortReason(std::string_view text, ProxyAddress& address, std::string_view* rest)
{
    std::string_view host;
    std::string_view after;
    bool bracketed = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::string("no closing ] after the IPv6 address");
        host = text.substr(1, close - 1);
        after = text.substr(close + 1);
        bracketed = true;
        if (after.empty())
            return std::string("no port");
        if (after.front() != ':')
            return std::string("no : between the address and the port");
        after.remove_prefix(1);
    } else {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            return std::string("no port");
        host = text.substr(0, colon);
        after = text.substr(colon + 1);
    }
    if (auto why = hostReason(host, bracketed, address))
        return why;
    std::string_view portText = after;
    if (rest != nullptr) {
        const std::size_t colon = after.find(':');
        portText = after.substr(0, colon);
        *rest = colon == std::string_view::npos ? std::string_view {} : after.substr(colon + 1);
    }
    return portReason(portText, address.port);
}

std::optional<std::string> credentialsReason(ProxyAddress& address, bool hasPassword)
{
    const bool userId = address.kind == ProxyKind::Socks4 || address.kind == ProxyKind::Socks4a;
    if (address.user.empty())
        return std::string("empty user name");
    if (address.user.size() > kMaxCredential)
        return "user name over " + std::to_string(kMaxCredential) + " bytes";
    if (address.password.size() > kMaxCredential)
        return "password over " + std::to_string(kMaxCredential) + " bytes";
    if (address.password.empty() && (hasPassword || !userId))
        return std::string("empty password");
    if (address.user.find('\0') != std::string::npos || address.password.find('\0') != std::string::npos)
        return std::string("a zero byte in the credentials");
    return std::nullopt;
}

void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view text)
{
    std::array<std::uint8_t, 16> out {};
    if (text.size() < 2 || text.size() > 45)
        return std::nullopt;
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    bool gap = false;
    std::size_t i = 0;
    if (text.substr(0, 2) == "::") {
        gap = true;
        i = 2;
    } else if (text.front() == ':') {
        return std::nullopt;
    }
    while (i < text.size()) {
        std::vector<std::uint16_t>& groups = gap ? tail : head;
        // An IPv4 tail takes the last 32 bits.
        const std::size_t nextColon = text.find(':', i);
        const std::string_view piece = text.substr(i, nextColon == std::string_view::npos ? nextColon : nextColon - i);
        if (nextColon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            const auto ip = common::ParseDotted(piece);
            if (!ip)
                return std::nullopt;
            groups.push_back(static_cast<std::uint16_t>(((*ip & 0xFF) << 8) | ((*ip >> 8) & 0xFF)));
            groups.push_back(static_cast<std::uint16_t>((((*ip >> 16) & 0xFF) << 8) | ((*ip >> 24) & 0xFF)));
            i = text.size();
            break;
        }
        if (piece.empty() || piece.size() > 4)
            return std::nullopt;
        std::uint16_t value = 0;
        for (const char c : piece) {
            const int h = common::HexDigitValue(c);
            if (h < 0)
                return std::nullopt;
            value = static_cast<std::uint16_t>(value * 16 + h);
        }
        groups.push_back(value);
        if (nextColon == std::string_view::npos) {
            i = text.size();
            break;
        }
        i = nextColon + 1;
        if (i < text.size() && text[i] == ':') {
            if (gap)
                return std::nullopt;
            gap = true;
            ++i;
        } else if (i == text.size()) {
            return std::nullopt; // a lone ':' at the end
        }
    }
    const std::size_t groups = head.size() + tail.size();
    if (groups > 8 || (!gap && groups != 8) || (gap && groups > 7))
        return std::nullopt;
    std::size_t at = 0;
    for (const auto g : head) {
        out[at++] = static_cast<std::uint8_t>(g >> 8);
        out[at++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    at = 16 - 2 * tail.size();
    for (const auto g : tail) {
        out[at++] = static_cast<std::uint8_t>(g >> 8);
        out[at++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    return out;
}

std::optional<HostForm> ClassifyHost(std::string_view host)
{
    if (common::ParseDotted(host))
        return HostForm::Ipv4;
    if (ParseIpv6(host))
        return HostForm::Ipv6;
    if (validName(host))
        return HostForm::Name;
    return std::nullopt;
}

LineParse ParseProxyLine(std::string_view line)
{
    if (line.size() > kMaxLineBytes)
        return refused("line over " + std::to_string(kMaxLineBytes) + " bytes");
    line = trimmed(line);
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || isSpace(line[i - 1]))) {
            line = trimmed(line.substr(0, i));
            break;
        }
    if (line.empty())
        return {};

    LineParse parse;
    parse.status = LineParse::Status::Proxy;
    ProxyAddress& address = parse.address;
    std::string_view rest = line;

    if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
        const std::string_view scheme = rest.substr(0, sep);
        address.kind = KindFromScheme(scheme);
        if (!address.kind) {
            std::string lower(scheme);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            if (lower == "https")
                return refused("https proxies (TLS to the proxy) are not supported yet");
            return refused("unknown scheme " + quoted(scheme));
        }
        rest.remove_prefix(sep + 3);
        if (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
    }
    if (rest.empty())
        return refused("no host");
    if (rest.find_first_of(" \t") != std::string_view::npos) {
        // "host port", with spaces or tabs between.
        const std::size_t gap = rest.find_first_of(" \t");
        const std::string_view host = rest.substr(0, gap);
        const std::string_view port = trimmed(rest.substr(gap));
        if (port.find_first_of(" \t") != std::string_view::npos)
            return refused("more than a host and a port");
        const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
        // A bare host never holds ':' or '@': this is credentials or host:port broken by a
        // space, and quoting it could show a password.
        if (!bracketed && host.find_first_of(":@") != std::string_view::npos)
            return refused("a space inside the address or credentials");
        if (auto why = hostReason(bracketed ? host.substr(1, host.size() - 2) : host, bracketed, address))
            return refused(*why);
        if (auto why = portReason(port, address.port))
            return refused(*why);
        return parse;
    }

    // user:pass@ before the host; the last '@', since a password may hold one.
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        const std::size_t colon = userInfo.find(':');
        const auto user = percentDecoded(userInfo.substr(0, colon));
        const auto password = percentDecoded(colon == std::string_view::npos ? std::string_view {} : userInfo.substr(colon + 1));
        if (!user || !password)
            return refused("a broken %-escape in the credentials");
        address.user = *user;
        address.password = *password;
        if (auto why = hostPortReason(rest, address, nullptr))
            return refused(*why);
        if (auto why = credentialsReason(address, colon != std::string_view::npos))
            return refused(*why);
        return parse;
    }

    if (rest.front() != '[' && std::count(rest.begin(), rest.end(), ':') >= 2 && ParseIpv6(rest))
        return refused("an IPv6 address goes in brackets: [address]:port");
    std::string_view credentials;
    if (auto why = hostPortReason(rest, address, &credentials))
        return refused(*why);
    if (!credentials.empty()) {
        // host:port:user:pass; the password is everything after the user's colon.
        const std::size_t colon = credentials.find(':');
        address.user = std::string(credentials.substr(0, colon));
        if (colon != std::string_view::npos)
            address.password = std::string(credentials.substr(colon + 1));
        if (auto why = credentialsReason(address, colon != std::string_view::npos))
            return refused(*why);
    }
    return parse;
}

common::Result<std::string> DecodeListText(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return std::string(bytes.substr(3));
    const bool little = bytes.substr(0, 2) == "\xFF\xFE";
    const bool big = bytes.substr(0, 2) == "\xFE\xFF";
    if (!little && !big)
        return std::string(bytes);
    bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0)
        return common::MakeError(common::ErrorCode::Corruption, "a UTF-16 list of an odd number of bytes");
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<std::uint8_t>(bytes[i]);
        const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
        return static_cast<std::uint32_t>(little ? (b << 8) | a : (a << 8) | b);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 2 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;
        appendUtf8(out, cp);
    }
    return out;
}

void WipeSecret(std::string& secret)
{
    // Through a volatile pointer: a store to memory about to be freed is otherwise dropped.
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

std::string DisplayAddress(ProxyKind kind, const ProxyAddress& address)
{
    std::string out(KindName(kind));
    out += "://";
    if (!address.user.empty()) {
        for (const char c : address.user) {
            // Escaped so that the text reads back as the same user.
            if (c == '@' || c == ':' || c == '%' || c == '/' || static_cast<unsigned char>(c) <= 0x20
                || static_cast<unsigned char>(c) >= 0x7F) {
                static constexpr char kHex[] = "0123456789ABCDEF";
                out += '%';
                out += kHex[static_cast<unsigned char>(c) >> 4];
                out += kHex[static_cast<unsigned char>(c) & 15];
            } else {
                out += c;
            }
        }
        out += '@';
    }
    return out + HostPort(address.host, address.port);
}

} // namespace proxy
