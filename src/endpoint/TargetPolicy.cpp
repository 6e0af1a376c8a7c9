#include "endpoint/TargetPolicy.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace endpoint {

namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One part of inet_aton's grammar: decimal, 0x hex or 0 octal.
std::optional<std::uint64_t> atonPart(std::string_view part)
{
    if (part.empty() || part.size() > 12)
        return std::nullopt;
    unsigned base = 10;
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
        if (part.empty())
            return std::uint64_t { 0 }; // "0x" is 0 to inet_aton
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// inet_aton's forms: a, a.b (b 24 bits), a.b.c (c 16 bits), a.b.c.d; host order.
std::optional<std::uint32_t> parseAton(std::string_view text)
{
    std::vector<std::uint64_t> parts;
    while (true) {
        const auto dot = text.find('.');
        const auto part = atonPart(text.substr(0, dot));
        if (!part || parts.size() == 4)
            return std::nullopt;
        parts.push_back(*part);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    std::uint64_t value = 0;
    const std::size_t n = parts.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (parts[i] > 255)
            return std::nullopt;
        value |= parts[i] << (24 - 8 * i);
    }
    const unsigned lastBits = static_cast<unsigned>(32 - 8 * (n - 1));
    if (parts[n - 1] >> lastBits != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value | parts[n - 1]);
}

AddressScope scopeOfV4(std::uint32_t a)
{
    const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x7F000000, 8))
        return AddressScope::Loopback;
    if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10))
        return AddressScope::Private;
    if (in(0xA9FE0000, 16))
        return AddressScope::LinkLocal;
    if (in(0x00000000, 8) || in(0xE0000000, 4) || in(0xF0000000, 4) || in(0xC0000000, 24))
        return AddressScope::Special;
    return AddressScope::Public;
}

// RFC 4291's text, "::" and an IPv4 tail included; the 16 bytes.
std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text)
{
    if (const auto zone = text.find('%'); zone != std::string_view::npos)
        text = text.substr(0, zone);
    std::vector<std::uint16_t> head, tail;
    bool gap = false;
    std::vector<std::uint16_t>* into = &head;
    if (text.starts_with("::")) {
        gap = true;
        into = &tail;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        const auto colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (group.find('.') != std::string_view::npos && colon == std::string_view::npos) {
            std::uint32_t v4 = 0;
            int parts = 0;
            std::string_view rest = group;
            while (true) {
                const auto dot = rest.find('.');
                const std::string_view p = rest.substr(0, dot);
                if (p.empty() || p.size() > 3)
                    return std::nullopt;
                unsigned v = 0;
                for (char c : p) {
                    if (c < '0' || c > '9')
                        return std::nullopt;
                    v = v * 10 + static_cast<unsigned>(c - '0');
                }
                if (v > 255 || ++parts > 4)
                    return std::nullopt;
                v4 = v4 << 8 | v;
                if (dot == std::string_view::npos)
                    break;
                rest.remove_prefix(dot + 1);
            }
            if (parts != 4)
                return std::nullopt;
            into->push_back(static_cast<std::uint16_t>(v4 >> 16));
            into->push_back(static_cast<std::uint16_t>(v4 & 0xFFFF));
            text = {};
            break;
        }
        if (group.empty() || group.size() > 4)
            return std::nullopt;
        unsigned v = 0;
        for (char c : group) {
            const char l = static_cast<char>(c | 0x20);
            if (c >= '0' && c <= '9')
                v = v * 16 + static_cast<unsigned>(c - '0');
            else if (l >= 'a' && l <= 'f')
                v = v * 16 + static_cast<unsigned>(l - 'a' + 10);
            else
                return std::nullopt;
        }
        into->push_back(static_cast<std::uint16_t>(v));
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
        if (text.starts_with(':')) {
            if (gap)
                return std::nullopt;
            gap = true;
            into = &tail;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return std::nullopt; // a trailing single colon
        }
    }
    const std::size_t groups = head.size() + tail.size();
    if ((gap && groups > 7) || (!gap && groups != 8))
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes {};
    for (std::size_t i = 0; i < head.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const std::size_t at = 8 - tail.size() + i;
        bytes[2 * at] = static_cast<std::uint8_t>(tail[i] >> 8);
        bytes[2 * at + 1] = static_cast<std::uint8_t>(tail[i]);
    }
    return bytes;
}

AddressScope scopeOfV6(const std::array<std::uint8_t, 16>& b)
{
    bool zeroTo10 = true;
    for (int i = 0; i < 10; ++i)
        zeroTo10 &= b[i] == 0;
    const std::uint32_t low = static_cast<std::uint32_t>(b[12] << 24 | b[13] << 16 | b[14] << 8 | b[15]);
    // IPv4-mapped (::ffff:a.b.c.d) and the old IPv4-compatible form (::a.b.c.d) reach IPv4 hosts.
    if (zeroTo10 && b[10] == 0xFF && b[11] == 0xFF)
        return scopeOfV4(low);
    if (zeroTo10 && b[10] == 0 && b[11] == 0) {
        if (low == 1)
            return AddressScope::Loopback;
        if (low == 0)
            return AddressScope::Special;
        return scopeOfV4(low);
    }
    // NAT64's well-known prefix 64:ff9b::/96 leads to the embedded IPv4 address.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
        bool zeros = true;
        for (int i = 4; i < 12; ++i)
            zeros &= b[i] == 0;
        if (zeros)
            return scopeOfV4(low);
    }
    if ((b[0] & 0xFE) == 0xFC)
        return AddressScope::Private;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
        return AddressScope::LinkLocal;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)
        return AddressScope::Private; // the deprecated site-local fec0::/10
    if (b[0] == 0xFF)
        return AddressScope::Special;
    return AddressScope::Public;
}

} // namespace

AddressScope ScopeOf(std::string_view host)
{
    std::string name = lowered(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    while (name.size() > 1 && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return AddressScope::Special;
    if (name.find(':') != std::string::npos) {
        const auto bytes = parseIpv6(name);
        return bytes ? scopeOfV6(*bytes) : AddressScope::Special;
    }
    if (const auto v4 = parseAton(name))
        return scopeOfV4(*v4);
    if (name == "localhost" || name.ends_with(".localhost"))
        return AddressScope::Loopback;
    return AddressScope::Public;
}

bool TargetAllowed(std::string_view host, bool allowPrivate)
{
    return allowPrivate || ScopeOf(host) == AddressScope::Public;
}

bool IsLoopbackListen(std::string_view host)
{
    return ScopeOf(host) == AddressScope::Loopback;
}

} // namespace endpoint
