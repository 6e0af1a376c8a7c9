// LzwDecompress on arbitrary containers: it must never read past the container nor write past the
// capacity (both buffers are exact-size heap copies, so AddressSanitizer sees any overrun), and what
// it reports must agree with LzwUnpack and with the piecewise LzwUnpackTo.
#include "feed/LzwCodec.h"
#include "support/FuzzCheck.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Enough for any container a fuzzer makes in reasonable time, small enough to keep runs fast.
constexpr std::int32_t kMaxCapacity = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(INT32_MAX))
        return 0;
    const auto n = static_cast<std::int32_t>(size);
    const std::int32_t original = feed::LzwOriginalLength(data, n);
    const std::int32_t capacity = std::clamp(original, 0, kMaxCapacity);

    auto dst = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity));
    feed::LzwStatus status = feed::LzwStatus::Ok;
    const std::int32_t result = feed::LzwDecompress(dst.get(), capacity, data, n, &status);

    if (size < static_cast<std::size_t>(feed::kLzwHeaderSize)) {
        FUZZ_CHECK(result == 0 && status == feed::LzwStatus::Truncated);
        return 0;
    }
    const std::uint8_t method = data[2];
    if (method != feed::kLzwMethodStored && method != feed::kLzwMethodLzw) {
        FUZZ_CHECK(result == 0 && status == feed::LzwStatus::UnknownMethod);
        return 0;
    }
    FUZZ_CHECK(result == original);
    // Intact means the whole original came out, which needs room for all of it.
    if (status == feed::LzwStatus::Ok)
        FUZZ_CHECK(original >= 0 && original <= capacity);

    // LzwUnpack also asks for the magic, which LzwDecompress leaves to its callers.
    auto unpacked = feed::LzwUnpack({data, size}, kMaxCapacity);
    const bool magic = data[0] == 'J' && data[1] == 'X';
    FUZZ_CHECK(unpacked.ok() == (magic && status == feed::LzwStatus::Ok));
    if (unpacked.ok()) {
        FUZZ_CHECK(unpacked->size() == static_cast<std::size_t>(original));
        FUZZ_CHECK(unpacked->empty() || std::memcmp(unpacked->data(), dst.get(), unpacked->size()) == 0);
    }

    // The piecewise decoder agrees with the whole-buffer one, and hands over no more than the original.
    struct Sink : feed::LzwSink
    {
        common::Bytes bytes;
        bool write(common::ByteView piece) override
        {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            return true;
        }
    } sink;
    const auto streamed = feed::LzwUnpackTo({data, size}, sink, kMaxCapacity);
    FUZZ_CHECK(streamed.ok() == unpacked.ok());
    FUZZ_CHECK(sink.bytes.size() <= static_cast<std::size_t>(capacity));
    if (unpacked.ok())
        FUZZ_CHECK(sink.bytes == *unpacked);
    return 0;
}
