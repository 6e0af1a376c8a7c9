#include "proxy/Socks.h"

#include <cstring>

#include "common/Ipv4.h"
#include "proxy/ProxyAddress.h"

namespace proxy {

namespace {

void appendPort(std::string& out, std::uint16_t port)
{
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xFF);
}

void appendIpv4(std::string& out, std::uint32_t ip)
{
    // Network order: the bytes in memory are the address's octets in order.
    char bytes[4];
    std::memcpy(bytes, &ip, 4);
    out.append(bytes, 4);
}

bool holdsZero(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

std::uint8_t byteAt(std::string_view bytes, std::size_t i)
{
    return static_cast<std::uint8_t>(bytes[i]);
}

ReplyParse needMore(std::size_t need)
{
    ReplyParse parse;
    parse.need = need;
    return parse;
}

ReplyParse bad()
{
    ReplyParse parse;
    parse.status = ParseStatus::Bad;
    parse.error = TunnelError::BadReply;
    return parse;
}

} // namespace

std::optional<std::string> BuildSocks4Connect(std::uint32_t ip, std::uint16_t port, std::string_view user)
{
    if (user.size() > kMaxCredential || holdsZero(user))
        return std::nullopt;
    std::string out { '\x04', '\x01' };
    appendPort(out, port);
    appendIpv4(out, ip);
    out += user;
    out += '\0';
    return out;
}

std::optional<std::string> BuildSocks4aConnect(std::string_view host, std::uint16_t port, std::string_view user)
{
    if (const auto ip = common::ParseDotted(host))
        return BuildSocks4Connect(*ip, port, user);
    if (host.empty() || host.size() > kMaxSocksName || holdsZero(host) || user.size() > kMaxCredential
        || holdsZero(user))
        return std::nullopt;
    std::string out { '\x04', '\x01' };
    appendPort(out, port);
    out += std::string_view("\0\0\0\x01", 4); // 0.0.0.x, x != 0: "the name follows"
    out += user;
    out += '\0';
    out += host;
    out += '\0';
    return out;
}

ReplyParse ParseSocks4Reply(std::string_view bytes)
{
    constexpr std::size_t kSize = 8;
    if (bytes.empty())
        return needMore(kSize);
    // RFC says version 0; some servers echo 4.
    if (byteAt(bytes, 0) != 0 && byteAt(bytes, 0) != 4)
        return bad();
    ReplyParse parse = needMore(kSize);
    if (bytes.size() >= 2) {
        parse.code = byteAt(bytes, 1);
        switch (parse.code) {
        case 90:
            parse.error = TunnelError::None;
            break;
        case 91: // rejected or failed
        case 92: // no identd on our side
            parse.error = TunnelError::Refused;
            break;
        case 93: // identd says another user
            parse.error = TunnelError::WrongPassword;
            break;
        default:
            return bad();
        }
    }
    if (bytes.size() >= kSize)
        parse.status = ParseStatus::Done;
    return parse;
}

std::string BuildSocks5Greeting(bool offerPassword)
{
    if (offerPassword)
        return std::string("\x05\x02\x00\x02", 4);
    return std::string("\x05\x01\x00", 3);
}

ReplyParse ParseSocks5Method(std::string_view bytes, bool offeredPassword)
{
    if (bytes.empty())
        return needMore(2);
    if (byteAt(bytes, 0) != 5)
        return bad();
    if (bytes.size() < 2)
        return needMore(2);
    ReplyParse parse;
    parse.status = ParseStatus::Done;
    parse.need = 2;
    parse.code = byteAt(bytes, 1);
    switch (parse.code) {
    case 0x00:
        break;
    case 0x02:
        if (!offeredPassword)
            parse.error = TunnelError::NeedsPassword;
        break;
    case 0x01: // GSSAPI, which we never offer
        parse.error = TunnelError::NeedsPassword;
        break;
    case kSocks5NoAcceptableMethod:
        parse.error = offeredPassword ? TunnelError::Refused : TunnelError::NeedsPassword;
        break;
    default:
        return bad();
    }
    return parse;
}

std::optional<std::string> BuildSocks5Auth(std::string_view user, std::string_view password)
{
    if (user.empty() || password.empty() || user.size() > kMaxCredential || password.size() > kMaxCredential)
        return std::nullopt;
    std::string out { '\x01' };
    out += static_cast<char>(user.size());
    out += user;
    out += static_cast<char>(password.size());
    out += password;
    return out;
}

ReplyParse ParseSocks5AuthReply(std::string_view bytes)
{
    if (bytes.empty())
        return needMore(2);
    // RFC 1929 says version 1; some servers answer with 5.
    if (byteAt(bytes, 0) != 1 && byteAt(bytes, 0) != 5)
        return bad();
    if (bytes.size() < 2)
        return needMore(2);
    ReplyParse parse;
    parse.status = ParseStatus::Done;
    parse.need = 2;
    parse.code = byteAt(bytes, 1);
    parse.error = parse.code == 0 ? TunnelError::None : TunnelError::WrongPassword;
    return parse;
}

std::optional<std::string> BuildSocks5Connect(std::string_view host, std::uint16_t port)
{
    std::string out { '\x05', '\x01', '\x00' };
    if (const auto ip = common::ParseDotted(host)) {
        out += '\x01';
        appendIpv4(out, *ip);
    } else if (const auto ip6 = ParseIpv6(host)) {
        out += '\x04';
        out.append(reinterpret_cast<const char*>(ip6->data()), ip6->size());
    } else {
        if (host.empty() || host.size() > kMaxSocksName)
            return std::nullopt;
        out += '\x03';
        out += static_cast<char>(host.size());
        out += host;
    }
    appendPort(out, port);
    return out;
}

ReplyParse ParseSocks5Reply(std::string_view bytes)
{
    if (bytes.empty())
        return needMore(5);
    if (byteAt(bytes, 0) != 5)
        return bad();
    ReplyParse parse = needMore(5);
    if (bytes.size() >= 2) {
        parse.code = byteAt(bytes, 1);
        switch (parse.code) {
        case 0x00:
            parse.error = TunnelError::None;
            break;
        case 0x03: // network unreachable
        case 0x04: // host unreachable
        case 0x06: // TTL expired
            parse.error = TunnelError::HostUnreachable;
            break;
        case 0x01:
        case 0x02:
        case 0x05:
        case 0x07: // command not supported
        case 0x08: // address type not supported
            parse.error = TunnelError::Refused;
            break;
        default:
            return bad();
        }
    }
    if (bytes.size() < 4)
        return parse;
    std::size_t address = 0;
    switch (byteAt(bytes, 3)) {
    case 0x01:
        address = 4;
        break;
    case 0x04:
        address = 16;
        break;
    case 0x03:
        if (bytes.size() < 5)
            return parse;
        address = 1 + std::size_t { byteAt(bytes, 4) };
        break;
    default:
        return bad();
    }
    parse.need = 4 + address + 2;
    if (bytes.size() >= parse.need)
        parse.status = ParseStatus::Done;
    return parse;
}

} // namespace proxy
