#include "net/ProxyScope.h"

#include <array>
#include <cstring>

#include "common/Ipv4.h"

namespace net {

namespace {

struct Range
{
    std::uint32_t base;
    int bits;
};

constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

constexpr std::array<Range, 14> kNonPublic = { {
    { ip(0, 0, 0, 0), 8 },
    { ip(10, 0, 0, 0), 8 },
    { ip(100, 64, 0, 0), 10 },
    { ip(127, 0, 0, 0), 8 },
    { ip(169, 254, 0, 0), 16 },
    { ip(172, 16, 0, 0), 12 },
    { ip(192, 0, 0, 0), 24 },
    { ip(192, 0, 2, 0), 24 },
    { ip(192, 168, 0, 0), 16 },
    { ip(198, 18, 0, 0), 15 },
    { ip(198, 51, 100, 0), 24 },
    { ip(203, 0, 113, 0), 24 },
    { ip(224, 0, 0, 0), 4 },
    { ip(240, 0, 0, 0), 4 },
} };

bool endsWithNoCase(std::string_view text, std::string_view tail)
{
    if (text.size() < tail.size())
        return false;
    text = text.substr(text.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != tail[i])
            return false;
    }
    return true;
}

} // namespace

bool IsNonPublicIpv4(std::uint32_t hostOrder)
{
    for (const Range& r : kNonPublic)
        if ((hostOrder >> (32 - r.bits)) == (r.base >> (32 - r.bits)))
            return true;
    return false;
}

bool IsNonPublicAddress(std::uint32_t networkOrder)
{
    std::uint8_t b[4];
    std::memcpy(b, &networkOrder, 4);
    return IsNonPublicIpv4(ip(b[0], b[1], b[2], b[3]));
}

bool IsLocalHost(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.size() == 9 && endsWithNoCase(host, "localhost"))
        return true;
    if (endsWithNoCase(host, ".localhost") || host == "[::1]" || host == "::1")
        return true;
    const auto dotted = common::ParseDotted(host);
    return dotted && IsNonPublicAddress(*dotted);
}

std::string_view UrlHost(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[')
        return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

} // namespace net
