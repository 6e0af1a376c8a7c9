// LZW with a 14-bit dictionary, as the feed publisher and the settings file expect it, bit for bit.
#include "feed/LzwCodec.h"

#include <cstring>
#include <memory>

namespace feed {

namespace {

constexpr int kTableSize = 18041; // prime, some 12% above the 16126 dictionary codes
constexpr std::uint32_t kEndCode = 256;
constexpr std::uint32_t kClearCode = 257;
constexpr std::uint32_t kFirstCode = 258;
constexpr std::uint16_t kEmptySlot = 0xFFFF;
constexpr int kMinWidth = 9;

std::uint32_t maxCodeFor(int width)
{
    return (1u << width) - 1;
}

void writeHeader(std::uint8_t* dst, std::uint8_t method, std::uint8_t width, std::int32_t original,
    std::int32_t containerLength)
{
    dst[0] = 'J';
    dst[1] = 'X';
    dst[2] = method;
    dst[3] = width;
    common::EncodeFixed32(dst + 4, kLzwHeaderSize);
    common::EncodeFixed32(dst + 8, static_cast<std::uint32_t>(original));
    common::EncodeFixed32(dst + 12, static_cast<std::uint32_t>(containerLength));
}

// MSB-first bit packer over a 32-bit accumulator. A byte that does not fit is dropped and the
// output marked refused; the caller then falls back to the stored form.
class BitWriter
{
public:
    BitWriter(std::uint8_t* dst, std::int32_t capacity, std::int32_t pos) : m_dst(dst), m_capacity(capacity), m_pos(pos)
    {
    }

    void put(std::uint32_t code, int width)
    {
        m_acc |= code << (32 - width - m_held);
        m_held += width;
        while (m_held >= 8) {
            putByte(static_cast<std::uint8_t>(m_acc >> 24));
            m_acc <<= 8;
            m_held -= 8;
        }
    }

    bool refused() const { return m_refused; }
    std::int32_t position() const { return m_pos; }

private:
    void putByte(std::uint8_t b)
    {
        if (m_pos >= m_capacity) {
            m_refused = true;
            return;
        }
        m_dst[m_pos++] = b;
    }

    std::uint8_t* m_dst;
    std::int32_t m_capacity;
    std::int32_t m_pos;
    std::uint32_t m_acc = 0;
    int m_held = 0;
    bool m_refused = false;
};

struct CompressTables
{
    std::uint16_t code[kTableSize];
    std::uint16_t prefix[kTableSize];
    std::uint8_t append[kTableSize];
};

struct DecompressTables
{
    std::uint16_t prefix[kTableSize];
    std::uint8_t append[kTableSize];
    std::uint8_t stack[kTableSize];
};

// Returns false when the stream could not be written whole into the capacity.
bool compressStream(BitWriter& out, const std::uint8_t* src, std::int32_t srcLength)
{
    auto tables = std::make_unique<CompressTables>();
    std::memset(tables->code, 0xFF, sizeof tables->code);
    int width = kMinWidth;
    std::uint32_t maxCode = maxCodeFor(width);
    std::uint32_t nextCode = kFirstCode;
    std::uint32_t current = src[0];

    for (std::int32_t i = 1; i < srcLength && !out.refused(); ++i) {
        const std::uint32_t c = src[i];
        int h = static_cast<int>((c << 6) ^ current);
        const int step = h == 0 ? 1 : kTableSize - h;
        while (tables->code[h] != kEmptySlot && (tables->prefix[h] != current || tables->append[h] != c)) {
            h -= step;
            if (h < 0)
                h += kTableSize;
        }
        if (tables->code[h] != kEmptySlot) {
            current = tables->code[h];
            continue;
        }
        if (nextCode <= maxCode) {
            tables->code[h] = static_cast<std::uint16_t>(nextCode);
            tables->prefix[h] = static_cast<std::uint16_t>(current);
            tables->append[h] = static_cast<std::uint8_t>(c);
            ++nextCode;
        }
        out.put(current, width);
        current = c;
        if (nextCode > maxCode) {
            if (width < kLzwMaxCodeWidth) {
                ++width;
                maxCode = maxCodeFor(width);
            } else {
                out.put(kClearCode, kLzwMaxCodeWidth);
                width = kMinWidth;
                maxCode = maxCodeFor(width);
                nextCode = kFirstCode;
                std::memset(tables->code, 0xFF, sizeof tables->code);
            }
        }
    }
    if (out.refused())
        return false;
    out.put(current, width);
    // The decoder defines one more entry when it reads this last code, so it may widen once more.
    if (nextCode == maxCode && width < kLzwMaxCodeWidth)
        ++width;
    for (int k = 0; k < 4; ++k)
        out.put(kEndCode, width);
    return !out.refused();
}

// MSB-first bit reader mirroring BitWriter. Past the input it reports a truncation instead of
// inventing zero bits.
class BitReader
{
public:
    BitReader(const std::uint8_t* in, std::int32_t size, std::int32_t pos) : m_in(in), m_size(size), m_pos(pos) {}

    bool get(int width, std::uint32_t& code)
    {
        while (m_held <= 24 && m_pos < m_size) {
            m_acc |= static_cast<std::uint32_t>(m_in[m_pos++]) << (24 - m_held);
            m_held += 8;
        }
        if (m_held < width)
            return false;
        code = m_acc >> (32 - width);
        m_acc <<= width;
        m_held -= width;
        return true;
    }

private:
    const std::uint8_t* m_in;
    std::int32_t m_size;
    std::int32_t m_pos;
    std::uint32_t m_acc = 0;
    int m_held = 0;
};

LzwStatus decompressStream(std::uint8_t* dst, std::int32_t dstCapacity, const std::uint8_t* container,
    std::int32_t containerSize, std::int32_t& written)
{
    auto tables = std::make_unique<DecompressTables>();
    BitReader in(container, containerSize, kLzwHeaderSize);
    int width = kMinWidth;
    std::uint32_t maxCode = maxCodeFor(width);
    std::uint32_t nextCode = kFirstCode;
    bool firstCode = true;
    std::uint32_t oldCode = 0;
    std::uint8_t firstByte = 0;
    written = 0;

    for (;;) {
        std::uint32_t code;
        if (!in.get(width, code))
            return LzwStatus::Truncated;
        if (code == kEndCode)
            return LzwStatus::Ok;
        if (firstCode) {
            // A well-formed stream starts, and restarts after a clear, with a literal.
            if (code > 255)
                return LzwStatus::Corrupt;
            if (written >= dstCapacity)
                return LzwStatus::Corrupt;
            dst[written++] = static_cast<std::uint8_t>(code);
            oldCode = code;
            firstByte = static_cast<std::uint8_t>(code);
            firstCode = false;
            continue;
        }
        if (code == kClearCode) {
            firstCode = true;
            width = kMinWidth;
            maxCode = maxCodeFor(width);
            nextCode = kFirstCode;
            continue;
        }
        // A code above nextCode cannot come from the compressor: it would name an entry not yet made.
        if (code > nextCode)
            return LzwStatus::Corrupt;

        int sp = 0;
        std::uint32_t walk = code;
        if (code == nextCode) {
            // The compressor assigned this code in the very step that wrote the previous one.
            tables->stack[sp++] = firstByte;
            walk = oldCode;
        }
        while (walk > 255) {
            if (sp >= kTableSize)
                return LzwStatus::Corrupt;
            tables->stack[sp++] = tables->append[walk];
            walk = tables->prefix[walk];
        }
        if (sp >= kTableSize)
            return LzwStatus::Corrupt;
        tables->stack[sp++] = static_cast<std::uint8_t>(walk);
        firstByte = static_cast<std::uint8_t>(walk);

        if (sp > dstCapacity - written)
            return LzwStatus::Corrupt;
        while (sp > 0)
            dst[written++] = tables->stack[--sp];

        if (nextCode <= maxCode) {
            tables->prefix[nextCode] = static_cast<std::uint16_t>(oldCode);
            tables->append[nextCode] = firstByte;
            ++nextCode;
            if (nextCode == maxCode && width < kLzwMaxCodeWidth) {
                ++width;
                maxCode = maxCodeFor(width);
            }
        }
        oldCode = code;
    }
}

} // namespace

std::optional<LzwContainer> ReadLzwHeader(common::ByteView container)
{
    if (container.size() < static_cast<std::size_t>(kLzwHeaderSize))
        return std::nullopt;
    LzwContainer h;
    h.magic[0] = container[0];
    h.magic[1] = container[1];
    h.method = container[2];
    h.maxCodeWidth = container[3];
    h.headerLength = common::DecodeFixed32(container.data() + 4);
    h.originalLength = static_cast<std::int32_t>(common::DecodeFixed32(container.data() + 8));
    h.containerLength = static_cast<std::int32_t>(common::DecodeFixed32(container.data() + 12));
    return h;
}

const char* LzwStatusText(LzwStatus status)
{
    switch (status) {
    case LzwStatus::Ok:
        return "intact";
    case LzwStatus::UnknownMethod:
        return "unknown method";
    case LzwStatus::Truncated:
        return "truncated code stream";
    case LzwStatus::Corrupt:
        return "corrupt code stream";
    }
    return "unknown status";
}

std::int32_t LzwCompress(std::uint8_t* dst, std::int32_t dstCapacity, const std::uint8_t* src,
    std::int32_t srcLength)
{
    const std::int64_t needed = kLzwHeaderSize + static_cast<std::int64_t>(srcLength > 0 ? srcLength : 0);
    if (dst == nullptr || dstCapacity < needed || (srcLength > 0 && src == nullptr))
        return 0;
    writeHeader(dst, kLzwMethodStored, 0, 0, kLzwHeaderSize);
    if (srcLength <= 0)
        return kLzwHeaderSize;

    BitWriter out(dst, dstCapacity, kLzwHeaderSize);
    if (compressStream(out, src, srcLength)) {
        writeHeader(dst, kLzwMethodLzw, kLzwMaxCodeWidth, srcLength, out.position());
        return out.position();
    }
    std::memcpy(dst + kLzwHeaderSize, src, static_cast<std::size_t>(srcLength));
    writeHeader(dst, kLzwMethodStored, 0, srcLength, srcLength + kLzwHeaderSize);
    return srcLength + kLzwHeaderSize;
}

std::int32_t LzwOriginalLength(const std::uint8_t* container, std::int32_t containerSize)
{
    if (container == nullptr || containerSize < kLzwHeaderSize)
        return 0;
    return static_cast<std::int32_t>(common::DecodeFixed32(container + 8));
}

std::int32_t LzwDecompress(std::uint8_t* dst, std::int32_t dstCapacity, const std::uint8_t* container,
    std::int32_t containerSize, LzwStatus* status)
{
    LzwStatus dummy;
    LzwStatus& st = status ? *status : dummy;
    if (container == nullptr || containerSize < kLzwHeaderSize) {
        st = LzwStatus::Truncated;
        return 0;
    }
    if (dst == nullptr || dstCapacity < 0)
        dstCapacity = 0;
    const std::uint8_t method = container[2];
    const std::int32_t original = LzwOriginalLength(container, containerSize);

    if (method == kLzwMethodStored) {
        // Copy only what both the container and dst hold.
        const std::int64_t wanted = original > 0 ? original : 0;
        const std::int64_t available = containerSize - kLzwHeaderSize;
        std::int64_t n = wanted < available ? wanted : available;
        if (n > dstCapacity)
            n = dstCapacity;
        if (n > 0)
            std::memcpy(dst, container + kLzwHeaderSize, static_cast<std::size_t>(n));
        if (original < 0 || wanted > dstCapacity)
            st = LzwStatus::Corrupt;
        else if (wanted > available)
            st = LzwStatus::Truncated;
        else
            st = LzwStatus::Ok;
        return original;
    }
    if (method != kLzwMethodLzw) {
        st = LzwStatus::UnknownMethod;
        return 0;
    }
    std::int32_t written = 0;
    st = decompressStream(dst, dstCapacity, container, containerSize, written);
    if (st == LzwStatus::Ok && written != original)
        st = LzwStatus::Corrupt;
    return original;
}

common::Bytes LzwPack(common::ByteView src)
{
    const auto n = static_cast<std::int32_t>(src.size());
    common::Bytes out(src.size() + 32);
    const std::int32_t len = LzwCompress(out.data(), static_cast<std::int32_t>(out.size()), src.data(), n);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

common::Result<common::Bytes> LzwUnpack(common::ByteView container, std::int32_t maxOriginal)
{
    using common::ErrorCode;
    if (container.size() > static_cast<std::size_t>(INT32_MAX))
        return common::MakeError(ErrorCode::InvalidArgument, "container larger than 2 GiB");
    const auto size = static_cast<std::int32_t>(container.size());
    auto header = ReadLzwHeader(container);
    if (!header)
        return common::MakeError(ErrorCode::Corruption, "container shorter than its 16-byte header");
    if (header->magic[0] != 'J' || header->magic[1] != 'X')
        return common::MakeError(ErrorCode::Corruption, "container magic is not 'JX'");
    if (header->method != kLzwMethodStored && header->method != kLzwMethodLzw)
        return common::MakeError(ErrorCode::Corruption,
            "unknown container method " + std::to_string(header->method));
    const std::int32_t original = header->originalLength;
    if (original < 0 || original > maxOriginal)
        return common::MakeError(ErrorCode::Corruption,
            "original length " + std::to_string(original) + " out of range");
    // Refuse a length the payload cannot hold before allocating for it: stored bytes are 1:1, and
    // each code of at least 9 bits expands to at most one dictionary string.
    const std::int64_t payload = size - kLzwHeaderSize;
    const std::int64_t most = header->method == kLzwMethodStored ? payload : payload * 8 / 9 * (16384 - kFirstCode + 1);
    if (original > most)
        return common::MakeError(ErrorCode::Corruption,
            header->method == kLzwMethodStored ? LzwStatusText(LzwStatus::Truncated)
                                               : "original length larger than the code stream can hold");
    common::Bytes out(static_cast<std::size_t>(original));
    LzwStatus status;
    LzwDecompress(out.data(), original, container.data(), size, &status);
    if (status != LzwStatus::Ok)
        return common::MakeError(ErrorCode::Corruption, LzwStatusText(status));
    return out;
}

} // namespace feed
