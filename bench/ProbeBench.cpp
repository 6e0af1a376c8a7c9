// One batch of 50 loopback probes, half accepting, half refused, against the design's floor of
// 50 starts x 6 ms (the 1 ms pause in Start plus the 5 ms spacing), about 0.3 s.
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "support/Loopback.h"
#include "tester/TestBatch.h"

namespace {

void BM_TestBatch50(benchmark::State& state)
{
    using testing_support::LoopbackIp;
    std::vector<std::unique_ptr<testing_support::AcceptingPort>> live;
    std::vector<std::unique_ptr<testing_support::RefusingPort>> dead;
    std::vector<tester::ProxyEntry> rows;
    for (std::uint8_t i = 1; i <= 25; ++i) {
        live.push_back(std::make_unique<testing_support::AcceptingPort>(LoopbackIp(0, 20, i)));
        dead.push_back(std::make_unique<testing_support::RefusingPort>(LoopbackIp(0, 21, i)));
    }
    for (std::size_t i = 0; i < 25; ++i) {
        for (const testing_support::LoopbackSocket* endpoint :
            { static_cast<const testing_support::LoopbackSocket*>(live[i].get()),
                static_cast<const testing_support::LoopbackSocket*>(dead[i].get()) }) {
            tester::ProxyEntry e {};
            e.ip = endpoint->ip();
            e.port = endpoint->port();
            rows.push_back(e);
        }
    }

    std::int64_t connected = 0;
    std::int64_t polls = 0;
    for (auto _ : state) {
        std::vector<tester::ProxyEntry> batch = rows;
        tester::BatchProgress last;
        tester::TestBatch(batch.data(), static_cast<std::int32_t>(batch.size()),
            [&last](const tester::BatchProgress& p) { last = p; });
        state.PauseTiming();
        for (const auto& r : batch)
            connected += r.status == tester::psConnected;
        polls += last.polls + 1;
        // The listeners never accept; empty their queues so later iterations find room.
        for (auto& l : live)
            l->drain();
        state.ResumeTiming();
    }
    state.counters["connected"]
        = benchmark::Counter(static_cast<double>(connected), benchmark::Counter::kAvgIterations);
    state.counters["polls"] = benchmark::Counter(static_cast<double>(polls), benchmark::Counter::kAvgIterations);
    state.counters["floor_s"] = 0.3;
}
BENCHMARK(BM_TestBatch50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
