// LZW compress and decompress throughput on 1 MiB of text-like and of random bytes.
#include "feed/LzwCodec.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

using common::Bytes;

constexpr std::size_t kInputSize = 1 << 20;

// Words of a proxy list: repetitive enough to compress about as a real feed does.
Bytes textLike(std::size_t n)
{
    static const char* words[] = {"proxy ", "feed ", "socks5 ", "http ", "1080 ", "8080 ", "\r\n", "server ",
        "127.0.0.1:", "news ", "update ", "version "};
    std::mt19937 rng(7);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const std::string w = words[rng() % std::size(words)];
        b.insert(b.end(), w.begin(), w.end());
        if (rng() % 4 == 0) {
            const std::string num = std::to_string(rng() % 65536);
            b.insert(b.end(), num.begin(), num.end());
        }
    }
    b.resize(n);
    return b;
}

Bytes randomBytes(std::size_t n)
{
    std::mt19937 rng(1);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

const Bytes& input(int kind)
{
    static const Bytes text = textLike(kInputSize);
    static const Bytes random = randomBytes(kInputSize);
    return kind == 0 ? text : random;
}

const char* inputName(int kind)
{
    return kind == 0 ? "text" : "random";
}

void BM_LzwCompress(benchmark::State& state)
{
    const Bytes& src = input(static_cast<int>(state.range(0)));
    // Room for the code stream even where it is longer than the input, so random bytes are timed
    // as LZW, not as the stored fallback.
    Bytes dst(src.size() * 2 + 64);
    std::int32_t length = 0;
    for (auto _ : state) {
        length = feed::LzwCompress(dst.data(), static_cast<std::int32_t>(dst.size()), src.data(),
            static_cast<std::int32_t>(src.size()));
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(src.size()));
    state.SetLabel(std::string(inputName(static_cast<int>(state.range(0)))) + ", ratio " +
        std::to_string(static_cast<double>(length) / static_cast<double>(src.size())).substr(0, 5));
}

void BM_LzwDecompress(benchmark::State& state)
{
    const Bytes& src = input(static_cast<int>(state.range(0)));
    Bytes container(src.size() * 2 + 64);
    container.resize(static_cast<std::size_t>(feed::LzwCompress(container.data(),
        static_cast<std::int32_t>(container.size()), src.data(), static_cast<std::int32_t>(src.size()))));
    Bytes dst(src.size());
    for (auto _ : state) {
        feed::LzwStatus status;
        feed::LzwDecompress(dst.data(), static_cast<std::int32_t>(dst.size()), container.data(),
            static_cast<std::int32_t>(container.size()), &status);
        if (status != feed::LzwStatus::Ok) {
            state.SkipWithError("decompression failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    // Throughput counts the original bytes produced, as for compression.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(src.size()));
    state.SetLabel(inputName(static_cast<int>(state.range(0))));
}

} // namespace

BENCHMARK(BM_LzwCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
