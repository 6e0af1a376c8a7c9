// LZW compress and decompress throughput on 1 MiB of text-like bytes, of a proxy list (words,
// addresses and ports, as bench/compare makes it) and of random bytes; and the piecewise calls that
// norvane-cli lzw makes, on 16 MiB of the proxy list.
#include "feed/LzwCodec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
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

// Lines of a word, an address, a port and a word, the same on every run.
Bytes proxyList(std::size_t n)
{
    static const char* words[] = {"proxy", "feed", "socks5", "http", "server", "news", "update", "version"};
    std::uint32_t x = 7;
    Bytes b;
    b.reserve(n + 64);
    while (b.size() < n) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        const std::string line = std::string(words[x % 8]) + " 127.0." + std::to_string((x >> 3) & 255) + "." +
            std::to_string((x >> 11) & 255) + ":" + std::to_string((x >> 5) & 65535) + " " + words[(x >> 20) % 8] +
            "\r\n";
        b.insert(b.end(), line.begin(), line.end());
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
    static const Bytes proxies = proxyList(kInputSize);
    return kind == 0 ? text : kind == 1 ? random : proxies;
}

const char* inputName(int kind)
{
    return kind == 0 ? "text" : kind == 1 ? "random" : "proxy list";
}

const Bytes& bigProxyList()
{
    static const Bytes b = proxyList(16 << 20);
    return b;
}

// Takes the pieces and keeps only their count, as a file would take them.
class CountingSink : public feed::LzwSink
{
public:
    bool write(common::ByteView bytes) override
    {
        m_bytes += bytes.size();
        return true;
    }
    std::size_t bytes() const { return m_bytes; }

private:
    std::size_t m_bytes = 0;
};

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

// The 16 MiB proxy list in 64 KiB pieces, as norvane-cli lzw pack hands it over.
void BM_LzwStreamPack(benchmark::State& state)
{
    const Bytes& src = bigProxyList();
    constexpr std::size_t kPiece = 64 << 10;
    std::int64_t length = 0;
    for (auto _ : state) {
        CountingSink sink;
        feed::LzwStreamPacker packer(sink, static_cast<std::int64_t>(src.size()) + 32);
        for (std::size_t at = 0; at < src.size(); at += kPiece)
            packer.add(common::ByteView(src.data() + at, std::min(kPiece, src.size() - at)));
        length = packer.finish();
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(src.size()));
    state.SetLabel("proxy list, ratio " + std::to_string(static_cast<double>(length) / static_cast<double>(src.size())).substr(0, 5));
}

// The 16 MiB proxy list unpacked to a sink in pieces, as norvane-cli lzw unpack does.
void BM_LzwUnpackTo(benchmark::State& state)
{
    const Bytes& src = bigProxyList();
    const Bytes container = feed::LzwPack(src);
    for (auto _ : state) {
        CountingSink sink;
        if (!feed::LzwUnpackTo(container, sink, INT32_MAX) || sink.bytes() != src.size()) {
            state.SkipWithError("unpacking failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(src.size()));
    state.SetLabel("proxy list");
}

} // namespace

BENCHMARK(BM_LzwCompress)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecompress)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwStreamPack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwUnpackTo)->Unit(benchmark::kMillisecond);
