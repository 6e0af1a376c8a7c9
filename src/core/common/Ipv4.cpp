#include "common/Ipv4.h"

#include <cstring>

namespace common {

std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint32_t> ParseDotted(std::string_view text)
{
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        const auto dot = text.find('.');
        const bool last = i == 3;
        if (last != (dot == std::string_view::npos))
            return std::nullopt;
        const auto part = last ? text : text.substr(0, dot);
        if (part.size() > 3)
            return std::nullopt;
        auto v = ParseDecimal(part, 255);
        if (!v)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(*v);
        if (!last)
            text.remove_prefix(dot + 1);
    }
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

} // namespace common
