#include "feed/LzwCodec.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace feed {
namespace {

using common::Bytes;

Bytes bytesOf(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

Bytes pack(const Bytes& src, std::int32_t capacity = -1)
{
    if (capacity < 0)
        capacity = static_cast<std::int32_t>(src.size()) + 32;
    Bytes out(static_cast<std::size_t>(capacity));
    auto n = LzwCompress(out.data(), capacity, src.data(), static_cast<std::int32_t>(src.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Bytes unpack(const Bytes& container, LzwStatus& status)
{
    Bytes out(static_cast<std::size_t>(
        std::max(0, LzwOriginalLength(container.data(), static_cast<std::int32_t>(container.size())))));
    LzwDecompress(out.data(), static_cast<std::int32_t>(out.size()), container.data(),
        static_cast<std::int32_t>(container.size()), &status);
    return out;
}

TEST(LzwCodec, MatchesTheReferenceBytes)
{
    struct Case
    {
        const char* input;
        Bytes expected;
    } cases[] = {
        {"abc", {0x4A, 0x58, 0x01, 0x0E, 0x10, 0, 0, 0, 0x03, 0, 0, 0, 0x17, 0, 0, 0, 0x30, 0x98, 0x8C, 0x70, 0x08, 0x04,
                    0x02}},
        {"A", {0x4A, 0x58, 0x01, 0x0E, 0x10, 0, 0, 0, 0x01, 0, 0, 0, 0x15, 0, 0, 0, 0x20, 0xC0, 0x20, 0x10, 0x08}},
        {"", {0x4A, 0x58, 0x00, 0x00, 0x10, 0, 0, 0, 0x00, 0, 0, 0, 0x10, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(pack(bytesOf(c.input)), c.expected);
    }
}

TEST(LzwCodec, NegativeLengthGivesHeaderAlone)
{
    std::uint8_t dst[16];
    EXPECT_EQ(LzwCompress(dst, 16, nullptr, -5), 16);
    EXPECT_EQ(dst[2], 0);
    EXPECT_EQ(LzwOriginalLength(dst, 16), 0);
}

TEST(LzwCodec, RefusesCapacityBelowStoredForm)
{
    Bytes src = bytesOf("hello");
    Bytes dst(20);
    EXPECT_EQ(LzwCompress(dst.data(), 20, src.data(), 5), 0);
}

Bytes randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes textLike(std::size_t n)
{
    static const char* words[] = {"proxy ", "feed ", "socks5 ", "http ", "1080 ", "8080 ", "\r\n", "server "};
    std::mt19937 rng(7);
    Bytes b;
    while (b.size() < n) {
        std::string w = words[rng() % 8];
        b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
}

// Inputs that reach the interesting corners of the dictionary: the KwKwK case, widening at each
// width, the 14-bit clear, and ends at a widening boundary.
TEST(LzwCodec, RoundTripsEveryShape)
{
    struct Case
    {
        const char* name;
        Bytes input;
    };
    std::vector<Case> cases = {
        {"twenty a", Bytes(20, 'a')},
        {"one byte", bytesOf("x")},
        {"two bytes", bytesOf("xy")},
        {"long run", Bytes(100000, 'z')},
        {"text 1 MiB", textLike(1 << 20)},
        {"random 64 KiB", randomBytes(1 << 16, 1)},
        {"all byte values", [] {
             Bytes b;
             for (int r = 0; r < 300; ++r)
                 for (int v = 0; v < 256; ++v)
                     b.push_back(static_cast<std::uint8_t>((v * 7 + r) & 0xFF));
             return b;
         }()},
    };
    // Random prefixes ending at each of the first few hundred thousand lengths would be slow;
    // instead sweep lengths around every width change of a random stream.
    for (std::size_t n : {253u, 254u, 255u, 256u, 257u, 510u, 511u, 512u, 1021u, 1022u, 1023u, 3000u, 16130u,
             16131u, 16132u, 16133u, 40000u}) {
        cases.push_back({"random prefix", randomBytes(n, 99)});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.input.size()));
        Bytes container = pack(c.input);
        LzwStatus st;
        EXPECT_EQ(unpack(container, st), c.input);
        EXPECT_EQ(st, LzwStatus::Ok);
    }
}

// Every length, in two shapes: the codes' width grows at lengths no sweep of chosen ones can list,
// and the end codes must be written at the width the decoder has reached by then.
TEST(LzwCodec, EveryLengthUpTo6000RoundTrips)
{
    constexpr std::size_t kLongest = 6000;
    const Bytes random = randomBytes(kLongest, 7);
    const Bytes text = textLike(kLongest);
    const struct Shape
    {
        const char* name;
        const Bytes& bytes;
    } shapes[] = {{"random", random}, {"text", text}};
    for (const Shape& shape : shapes) {
        int failed = 0;
        for (std::size_t n = 1; n <= kLongest && failed < 5; ++n) {
            const Bytes input(shape.bytes.begin(), shape.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            // Room for the code stream, so that random bytes are coded too rather than stored.
            const Bytes container = pack(input, static_cast<std::int32_t>(2 * n + 64));
            LzwStatus st = LzwStatus::Ok;
            const Bytes back = unpack(container, st);
            if (container.size() < 3 || container[2] != kLzwMethodLzw || st != LzwStatus::Ok || back != input) {
                ADD_FAILURE() << shape.name << " of " << n << " bytes: " << LzwStatusText(st);
                ++failed;
            }
        }
    }
}

// The codec's rules in their plainest form: a map for the dictionary, one byte at a time, bits
// gathered MSB first. The fast paths (runs of one byte, the hash table) must give the same bytes.
Bytes plainPack(const Bytes& src)
{
    Bytes out(16, 0);
    std::uint64_t acc = 0;
    int held = 0;
    auto put = [&](std::uint32_t code, int width) {
        acc = acc << width | code;
        held += width;
        while (held >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc >> (held - 8)));
            held -= 8;
        }
    };
    std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint32_t> dict;
    int width = 9;
    std::uint32_t nextCode = 258;
    std::uint32_t current = src[0];
    for (std::size_t i = 1; i < src.size(); ++i) {
        auto it = dict.find({current, src[i]});
        if (it != dict.end()) {
            current = it->second;
            continue;
        }
        dict[{current, src[i]}] = nextCode++;
        put(current, width);
        current = src[i];
        if (nextCode > (1u << width) - 1) {
            if (width < 14) {
                ++width;
            } else {
                put(257, 14);
                width = 9;
                nextCode = 258;
                dict.clear();
            }
        }
    }
    put(current, width);
    if (nextCode == (1u << width) - 1 && width < 14)
        ++width;
    for (int k = 0; k < 4; ++k)
        put(256, width);
    const Bytes header = {'J', 'X', 1, 14, 16, 0, 0, 0};
    std::copy(header.begin(), header.end(), out.begin());
    common::EncodeFixed32(out.data() + 8, static_cast<std::uint32_t>(src.size()));
    common::EncodeFixed32(out.data() + 12, static_cast<std::uint32_t>(out.size()));
    return out;
}

TEST(LzwCodec, MatchesThePlainEncoderOnRunsAndText)
{
    struct Case
    {
        const char* name;
        Bytes input;
    };
    std::mt19937 rng(21);
    auto runs = [&](std::size_t n, std::uint32_t maxRun, int values) {
        Bytes b;
        while (b.size() < n)
            b.insert(b.end(), 1 + rng() % maxRun, static_cast<std::uint8_t>(rng() % values));
        b.resize(n);
        return b;
    };
    const std::vector<Case> cases = {
        {"zeros", Bytes(300000, 0)},
        {"zeros then text", [] {
             Bytes b(70000, 0);
             Bytes t = textLike(5000);
             b.insert(b.end(), t.begin(), t.end());
             b.insert(b.end(), 9000, 0);
             return b;
         }()},
        {"short runs", runs(200000, 12, 4)},
        {"long runs", runs(400000, 3000, 3)},
        {"runs past a clear", runs(2000000, 40, 200)},
        {"text", textLike(300000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack(c.input, static_cast<std::int32_t>(c.input.size()) * 2 + 64), plainPack(c.input));
    }
}

// Walks the code stream as a reader does: an input long enough to assign code 16383 must carry a
// clear code written at 14 bits, after which widths start again at 9.
TEST(LzwCodec, ClearsTheDictionaryAt14Bits)
{
    Bytes input = randomBytes(200000, 3);
    for (auto& b : input)
        b &= 0x0F; // a small alphabet compresses, so the stream is not stored
    Bytes container = pack(input);
    ASSERT_EQ(container[2], 1);
    // Walk the stream the way a reader does and record where the clear code is.
    std::uint32_t acc = 0;
    int held = 0;
    std::size_t pos = 16;
    int width = 9;
    std::uint32_t nextCode = 258;
    bool first = true;
    int clears = 0;
    for (;;) {
        while (held <= 24 && pos < container.size()) {
            acc |= static_cast<std::uint32_t>(container[pos++]) << (24 - held);
            held += 8;
        }
        ASSERT_GE(held, width);
        std::uint32_t code = acc >> (32 - width);
        acc <<= width;
        held -= width;
        if (code == 256)
            break;
        if (first) {
            first = false;
            continue;
        }
        if (code == 257) {
            EXPECT_EQ(width, 14);
            EXPECT_EQ(nextCode, 16383u); // the reader defines entries one code behind the writer
            ++clears;
            width = 9;
            nextCode = 258;
            first = true;
            continue;
        }
        if (nextCode <= (1u << width) - 1) {
            ++nextCode;
            if (nextCode == (1u << width) - 1 && width < 14)
                ++width;
        }
    }
    EXPECT_GE(clears, 1);
}

TEST(LzwCodec, FallsBackToStoredFormWhenStreamDoesNotFit)
{
    // Random bytes grow under LZW, so with the minimum capacity the stream cannot fit.
    Bytes input = randomBytes(5000, 5);
    Bytes container = pack(input, 5000 + 16);
    ASSERT_EQ(container.size(), 5016u);
    EXPECT_EQ(container[2], 0);
    EXPECT_EQ(container[3], 0);
    EXPECT_EQ(LzwOriginalLength(container.data(), 5016), 5000);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), container.begin() + 16));
    LzwStatus st;
    EXPECT_EQ(unpack(container, st), input);
    EXPECT_EQ(st, LzwStatus::Ok);
}

TEST(LzwCodec, FallsBackWhenOnlyTheEndCodesDoNotFit)
{
    Bytes input = randomBytes(40, 8); // 40 literals of 9 bits: the stream is longer than the input
    Bytes full = pack(input);
    ASSERT_EQ(full[2], 1);
    // One byte short of the full code stream: the closing codes no longer fit.
    const auto tight = static_cast<std::int32_t>(full.size()) - 1;
    ASSERT_GE(tight, static_cast<std::int32_t>(input.size()) + 16);
    Bytes stored = pack(input, tight);
    EXPECT_EQ(stored[2], 0);
    EXPECT_EQ(stored.size(), input.size() + 16);
}

TEST(LzwCodec, DecompressesStoredAndRejectsUnknownMethod)
{
    Bytes stored = {'J', 'X', 0, 0, 16, 0, 0, 0, 3, 0, 0, 0, 19, 0, 0, 0, 'x', 'y', 'z'};
    std::uint8_t out[3] = {};
    LzwStatus st;
    EXPECT_EQ(LzwDecompress(out, 3, stored.data(), 19, &st), 3);
    EXPECT_EQ(st, LzwStatus::Ok);
    EXPECT_EQ(std::string(out, out + 3), "xyz");

    Bytes unknown = stored;
    unknown[2] = 2;
    std::uint8_t untouched[3] = {7, 7, 7};
    EXPECT_EQ(LzwDecompress(untouched, 3, unknown.data(), 19, &st), 0);
    EXPECT_EQ(st, LzwStatus::UnknownMethod);
    EXPECT_EQ(untouched[0], 7);
}

// Corruption cases: every damage is reported and nothing is written past the capacity.
TEST(LzwCodec, ReportsDamagedContainers)
{
    const Bytes input = textLike(20000);
    const Bytes good = pack(input);
    ASSERT_EQ(good[2], 1);
    struct Case
    {
        const char* name;
        Bytes container;
        std::int32_t capacity; // -1: originalLength
        LzwStatus expected;
    };
    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    std::vector<Case> cases = {
        {"cut in half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), -1,
            LzwStatus::Truncated},
        {"header only", Bytes(good.begin(), good.begin() + 16), -1, LzwStatus::Truncated},
        {"end codes missing", Bytes(good.begin(), good.end() - 8), -1, LzwStatus::Truncated},
        {"short header", Bytes(good.begin(), good.begin() + 10), -1, LzwStatus::Truncated},
        {"original too long", with([](Bytes& b) { b[8] += 1; }), -1, LzwStatus::Corrupt},
        {"original too short", with([](Bytes& b) { b[8] -= 1; }), -1, LzwStatus::Corrupt},
        {"capacity too small", good, 100, LzwStatus::Corrupt},
        {"first code not literal", with([](Bytes& b) { b[16] = 0xFF; }), -1, LzwStatus::Corrupt},
        {"stored, payload short", Bytes{'J', 'X', 0, 0, 16, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 'a'}, 9,
            LzwStatus::Truncated},
        {"stored, negative length", Bytes{'J', 'X', 0, 0, 16, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0,
            LzwStatus::Corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t cap = c.capacity >= 0
            ? c.capacity
            : std::max(0, LzwOriginalLength(c.container.data(), static_cast<std::int32_t>(c.container.size())));
        // Guard bytes after the capacity catch any write past it.
        Bytes out(static_cast<std::size_t>(cap) + 64, 0xAB);
        LzwStatus st = LzwStatus::Ok;
        LzwDecompress(out.data(), cap, c.container.data(), static_cast<std::int32_t>(c.container.size()), &st);
        EXPECT_EQ(st, c.expected);
        for (std::size_t i = static_cast<std::size_t>(cap); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAB) << "write past capacity at " << i;
    }
}

TEST(LzwCodec, ByteFlipsNeverEscapeTheBuffers)
{
    const Bytes good = pack(textLike(4000));
    std::mt19937 rng(11);
    for (int trial = 0; trial < 2000; ++trial) {
        Bytes bad = good;
        bad[16 + rng() % (bad.size() - 16)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        Bytes out(4000 + 64, 0xAB);
        LzwStatus st;
        LzwDecompress(out.data(), 4000, bad.data(), static_cast<std::int32_t>(bad.size()), &st);
        for (std::size_t i = 4000; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAB);
    }
}

TEST(LzwCodec, UnpackRefusesImplausibleLengthsBeforeAllocating)
{
    Bytes lie = {'J', 'X', 1, 14, 16, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0x30, 0x98};
    auto r = LzwUnpack(lie, INT32_MAX);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, common::ErrorCode::Corruption);

    auto ok = LzwUnpack(pack(bytesOf("round trip")));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, bytesOf("round trip"));
}

// Gathers what a sink is handed; refuses once it holds more than limit bytes.
class CollectingSink : public LzwSink
{
public:
    explicit CollectingSink(std::size_t limit = SIZE_MAX) : m_limit(limit) {}
    bool write(common::ByteView bytes) override
    {
        if (bytes.empty())
            ADD_FAILURE() << "an empty piece";
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return bytes_.size() <= m_limit;
    }
    Bytes bytes_;

private:
    std::size_t m_limit;
};

// Inputs whose strings reach back further than the window the sink decoder keeps: a long run,
// then megabytes that make few new strings, then the run again.
Bytes reachesBack()
{
    Bytes b(60000, 'a');
    b.insert(b.end(), 3 << 20, 'b');
    b.insert(b.end(), 60000, 'a');
    Bytes t = textLike(100000);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

TEST(LzwCodec, PiecewisePackingAndUnpackingGiveTheWholeBufferBytes)
{
    struct Case
    {
        const char* name;
        Bytes input;
    };
    const std::vector<Case> cases = {
        {"one byte", bytesOf("x")},
        {"text, past the first window", textLike(3 << 20)},
        {"random", randomBytes(300000, 4)},
        {"zeros", Bytes(5 << 20, 0)},
        {"reaches back past the window", reachesBack()},
    };
    std::mt19937 rng(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::int32_t>(c.input.size());
        const Bytes whole = pack(c.input, n * 2 + 64);
        ASSERT_EQ(whole[2], 1);

        // Pieces of every size from 1 byte up, so that runs and strings span their borders.
        CollectingSink stream;
        LzwStreamPacker packer(stream, n * 2 + 64);
        for (std::size_t at = 0; at < c.input.size();) {
            const std::size_t piece = std::min<std::size_t>(c.input.size() - at, 1 + rng() % 200000);
            packer.add(common::ByteView(c.input).subspan(at, piece));
            at += piece;
        }
        const std::int64_t length = packer.finish();
        const auto header = LzwHeaderBytes(kLzwMethodLzw, n, static_cast<std::int32_t>(length));
        Bytes assembled(header.begin(), header.end());
        assembled.insert(assembled.end(), stream.bytes_.begin(), stream.bytes_.end());
        EXPECT_EQ(static_cast<std::size_t>(length), assembled.size());
        EXPECT_EQ(assembled, whole);

        CollectingSink original;
        ASSERT_TRUE(LzwUnpackTo(whole, original, INT32_MAX));
        EXPECT_EQ(original.bytes_, c.input);
    }
}

TEST(LzwCodec, PiecewiseFailuresAreReported)
{
    const Bytes input = textLike(3 << 20);
    const Bytes container = pack(input);

    // A stream longer than the capacity: the caller stores the input instead.
    CollectingSink stream;
    LzwStreamPacker packer(stream, static_cast<std::int64_t>(container.size()) - 1);
    packer.add(input);
    EXPECT_EQ(packer.finish(), 0);
    EXPECT_LE(stream.bytes_.size(), container.size() - 17);

    CollectingSink full(1 << 20);
    auto refused = LzwUnpackTo(container, full, INT32_MAX);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, common::ErrorCode::IoError);

    Bytes cut(container.begin(), container.end() - 100);
    CollectingSink some;
    auto truncated = LzwUnpackTo(cut, some, INT32_MAX);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().code, common::ErrorCode::Corruption);
    EXPECT_EQ(truncated.error().message, LzwStatusText(LzwStatus::Truncated));

    Bytes longer = container;
    longer[8] += 1; // originalLength one more than the stream gives
    CollectingSink whole;
    EXPECT_FALSE(LzwUnpackTo(longer, whole, INT32_MAX));

    Bytes stored = pack(bytesOf("stored"), 6 + 16);
    CollectingSink plain;
    ASSERT_TRUE(LzwUnpackTo(stored, plain));
    EXPECT_EQ(plain.bytes_, bytesOf("stored"));
}

} // namespace
} // namespace feed
