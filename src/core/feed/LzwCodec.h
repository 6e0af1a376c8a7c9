// The LZW container codec shared by the downloaded feed and the settings file.
//
// A container is a 16-byte header ('J' 'X', method, code width, header length, original length,
// container length; little-endian) followed by an LZW code stream (method 1) or the input stored
// as it is (method 0). Codes are 9 to 14 bits, packed most significant bit first; 256 ends the
// stream, 257 clears the dictionary, 258 is the first dictionary code. See docs/formats/lzw-container.md.
#pragma once

#include "common/Bytes.h"
#include "common/Result.h"

#include <array>
#include <cstdint>
#include <memory>

namespace feed {

constexpr std::int32_t kLzwHeaderSize = 16;
constexpr std::uint8_t kLzwMethodStored = 0;
constexpr std::uint8_t kLzwMethodLzw = 1;
constexpr std::uint8_t kLzwMaxCodeWidth = 14;

// The container header as written. Readers use only magic, method and originalLength.
struct LzwContainer
{
    std::uint8_t magic[2];
    std::uint8_t method;
    std::uint8_t maxCodeWidth;
    std::uint32_t headerLength;
    std::int32_t originalLength;
    std::int32_t containerLength;
};

// Parses the 16-byte header, or nothing when fewer than 16 bytes are given.
std::optional<LzwContainer> ReadLzwHeader(common::ByteView container);

enum class LzwStatus {
    Ok,
    UnknownMethod, // method other than 0 or 1: nothing written
    Truncated,     // the input ended before the stream's end code or the stored bytes
    Corrupt,       // an impossible code, a string too long for the decode stack, output past the
                   // capacity, or output whose length differs from originalLength
};

const char* LzwStatusText(LzwStatus status);

// Takes a code stream piece by piece. Returns false to stop it (an I/O error, say).
class LzwSink
{
public:
    virtual ~LzwSink() = default;
    virtual bool write(common::ByteView bytes) = 0;
};

// Packs src into dst and returns the container's length. Writes the code stream when it fits into
// dstCapacity, otherwise the stored form. Returns 16 (a header alone) for srcLength <= 0.
// REQUIRES: dstCapacity >= srcLength + 16, so that the stored form always fits; returns 0 and
// writes nothing when that does not hold.
std::int32_t LzwCompress(std::uint8_t* dst, std::int32_t dstCapacity, const std::uint8_t* src,
    std::int32_t srcLength);

// originalLength from a container's header; 0 when the container is shorter than the header.
std::int32_t LzwOriginalLength(const std::uint8_t* container, std::int32_t containerSize);

// Unpacks the containerSize bytes of container into dst. Returns originalLength for method 0 or 1
// and 0 for any other method. Never reads past containerSize, never writes past dstCapacity.
// *status (when given) tells whether the whole original came out intact.
std::int32_t LzwDecompress(std::uint8_t* dst, std::int32_t dstCapacity, const std::uint8_t* container,
    std::int32_t containerSize, LzwStatus* status = nullptr);

// Whole-buffer conveniences over the three calls above.
common::Bytes LzwPack(common::ByteView src);
// Fails unless the container decodes intact to an original of at most maxOriginal bytes.
common::Result<common::Bytes> LzwUnpack(common::ByteView container, std::int32_t maxOriginal = 64 << 20);
// LzwUnpack's checks of the header alone: the original length to allocate, or LzwUnpack's error.
// Pass a buffer of that length to LzwUnpackInto, which fails as LzwUnpack does.
common::Result<std::int32_t> LzwUnpackedLength(common::ByteView container, std::int32_t maxOriginal = 64 << 20);
common::Status LzwUnpackInto(std::uint8_t* dst, std::int32_t original, common::ByteView container);
// LzwUnpack handing the original to sink in pieces, from a window that stays in the cache instead
// of a buffer of the whole original. On failure the sink may have had part of it; IoError when the
// sink refused a piece.
common::Status LzwUnpackTo(common::ByteView container, LzwSink& sink, std::int32_t maxOriginal = 64 << 20);

// The 16-byte header LzwCompress writes, for a container assembled piece by piece.
std::array<std::uint8_t, kLzwHeaderSize> LzwHeaderBytes(std::uint8_t method, std::int32_t original,
    std::int32_t containerLength);

// LzwCompress for an input handed over in pieces: the code stream, without its header, goes to
// sink in pieces, and the same bytes come out as LzwCompress writes after the header.
class LzwStreamPacker
{
public:
    // capacity: the most bytes the container may take, its header included.
    LzwStreamPacker(LzwSink& sink, std::int64_t capacity);
    ~LzwStreamPacker();
    LzwStreamPacker(const LzwStreamPacker&) = delete;
    LzwStreamPacker& operator=(const LzwStreamPacker&) = delete;

    void add(common::ByteView piece);
    // Ends the stream and returns the container's length, header included; 0 when the stream did
    // not fit into the capacity or the sink refused a piece (the caller then stores the input).
    // REQUIRES: at least one byte was added.
    std::int64_t finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace feed
