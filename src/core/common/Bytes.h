// Byte buffers and bounds-checked little-endian access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView AsBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view AsText(ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// REQUIRES: p points at 4 readable bytes.
inline std::uint32_t DecodeFixed32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// REQUIRES: p points at 3 readable bytes.
inline std::uint32_t DecodeFixed24(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16);
}

inline void EncodeFixed32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void EncodeFixed24(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
}

// The 32-bit little-endian value at offset, or nothing when its 4 bytes are not all inside data.
inline std::optional<std::uint32_t> ReadU32(ByteView data, std::size_t offset)
{
    if (offset > data.size() || data.size() - offset < 4)
        return std::nullopt;
    return DecodeFixed32(data.data() + offset);
}

inline std::optional<std::int32_t> ReadI32(ByteView data, std::size_t offset)
{
    auto v = ReadU32(data, offset);
    if (!v)
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

inline std::optional<std::uint32_t> ReadU24(ByteView data, std::size_t offset)
{
    if (offset > data.size() || data.size() - offset < 3)
        return std::nullopt;
    return DecodeFixed24(data.data() + offset);
}

inline void PutFixed32(Bytes& out, std::uint32_t v)
{
    std::uint8_t b[4];
    EncodeFixed32(b, v);
    out.insert(out.end(), b, b + 4);
}

inline void PutFixed24(Bytes& out, std::uint32_t v)
{
    std::uint8_t b[3];
    EncodeFixed24(b, v);
    out.insert(out.end(), b, b + 3);
}

} // namespace common
