// Compress then decompress must give back the input, at the usual capacity (input + 32) and at the
// least one allowed (input + 16), where the code stream may not fit and the stored form is used.
#include "feed/LzwCodec.h"
#include "support/FuzzCheck.h"

#include <cstring>
#include <memory>

namespace {

void roundTrip(const std::uint8_t* data, std::int32_t n, std::int32_t capacity)
{
    auto container = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity));
    const std::int32_t length = feed::LzwCompress(container.get(), capacity, data, n);
    FUZZ_CHECK(length >= feed::kLzwHeaderSize && length <= capacity);

    const auto header = feed::ReadLzwHeader({container.get(), static_cast<std::size_t>(length)});
    FUZZ_CHECK(header && header->magic[0] == 'J' && header->magic[1] == 'X');
    FUZZ_CHECK(header->originalLength == n && header->containerLength == length && header->headerLength == 16);
    if (header->method == feed::kLzwMethodStored) {
        FUZZ_CHECK(header->maxCodeWidth == 0 && length == n + feed::kLzwHeaderSize);
    } else {
        FUZZ_CHECK(header->method == feed::kLzwMethodLzw && header->maxCodeWidth == 14 && n > 0);
    }

    auto out = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(n));
    feed::LzwStatus status = feed::LzwStatus::Corrupt;
    const std::int32_t result = feed::LzwDecompress(out.get(), n, container.get(), length, &status);
    FUZZ_CHECK(status == feed::LzwStatus::Ok && result == n);
    FUZZ_CHECK(n == 0 || std::memcmp(out.get(), data, static_cast<std::size_t>(n)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 24))
        return 0;
    const auto n = static_cast<std::int32_t>(size);
    roundTrip(data, n, n + 32);
    roundTrip(data, n, n + feed::kLzwHeaderSize);
    return 0;
}
