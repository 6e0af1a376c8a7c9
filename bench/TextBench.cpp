// GBK to UTF-8 and back on one short line at a time, as the CLI converts region search and
// database dump lines.
#include "common/Text.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A region search line: two addresses and two GBK texts, 52 bytes.
const std::string kGbkLine = "127.1.0.0       - 127.255.255.255  \xD6\xD0\xB9\xFA  \xB2\xE2\xCA\xD4\xBB\xB7\xC2\xB7";
const std::string kUtf8Line = common::GbkToUtf8(kGbkLine);

void BM_GbkToUtf8Line(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(common::GbkToUtf8(kGbkLine));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GbkToUtf8Line);

void BM_Utf8ToGbkLine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(common::Utf8ToGbk(kUtf8Line));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Utf8ToGbkLine);

} // namespace
