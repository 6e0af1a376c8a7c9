// Strict dotted-quad text <-> network-order value, for the formats' own texts (not user input).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// "a.b.c.d" with four decimal parts 0..255 to the value whose bytes in memory are a, b, c, d.
std::optional<std::uint32_t> ParseDotted(std::string_view text);

// The four bytes of v in memory order, joined by dots.
inline std::string FormatDotted(std::uint32_t v)
{
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' +
        std::to_string(b[3]);
}

// A decimal number 0..max, digits only.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max);

} // namespace common
