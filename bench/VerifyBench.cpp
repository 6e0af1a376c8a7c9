// Verified reads on loopback: time to ten verified proxies in a mix of 500 where 5% work, 70% never
// answer the connect and 25% refuse it, against the floor of that mix (the silent ones' slots:
// ceil(silent drawn / N) x the 1 s limit); and checks per second of the whole mix at N = 50 and 512.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "feed/Feed.h"
#include "net/Address.h"
#include "proxy/AsioProxyFetcher.h"
#include "support/LoopbackJudge.h"
#include "support/TestProxies.h"
#include "tester/CheckWindow.h"
#include "tester/ReadCommand.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackIp;

constexpr std::chrono::milliseconds kLimit = 1s;
constexpr int kWorking = 25;
constexpr int kSilent = 350;
constexpr int kRefusing = 125;

// Counts connects started to the silent addresses, from the probes' own threads.
class CountingConnector final : public platform::Connector
{
public:
    explicit CountingConnector(const std::set<std::uint32_t>& silent)
        : m_silent(silent)
    {
    }
    platform::SocketHandle openSocket() override { return m_system.openSocket(); }
    platform::ConnectStart startConnect(platform::SocketHandle socket, std::uint32_t ip, std::uint16_t port) override
    {
        if (m_silent.contains(ip))
            silentStarts.fetch_add(1, std::memory_order_relaxed);
        return m_system.startConnect(socket, ip, port);
    }
    platform::WaitOutcome waitConnected(
        platform::SocketHandle socket, const platform::StopSignal& stop, std::uint32_t timeoutMs) override
    {
        return m_system.waitConnected(socket, stop, timeoutMs);
    }
    void closeSocket(platform::SocketHandle socket) override { m_system.closeSocket(socket); }
    platform::StopHandle openStop() override { return m_system.openStop(); }
    void raiseStop(platform::StopHandle stop) override { m_system.raiseStop(stop); }
    void closeStop(platform::StopHandle stop) override { m_system.closeStop(stop); }

    std::atomic<std::int64_t> silentStarts { 0 };

private:
    const std::set<std::uint32_t>& m_silent;
    platform::Connector& m_system = platform::SystemConnector();
};

// 127.1.x.y, a distinct address for each of the mix's 500 endpoints.
std::uint32_t mixIp(int i)
{
    return LoopbackIp(1, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(i % 250 + 1));
}

struct Mix
{
    testing_support::LoopbackJudge judge;
    std::vector<std::unique_ptr<testing_support::TestProxy>> working;
    std::vector<std::unique_ptr<testing_support::HangingPort>> silent;
    std::vector<std::unique_ptr<testing_support::RefusingPort>> refusing;
    std::set<std::uint32_t> silentIps;
    feed::FeedContent content;
    std::vector<tester::CheckCandidate> candidates;

    Mix()
    {
        rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        // Interleaved so that no kind sits in one block of the table.
        for (int i = 0; i < kWorking + kSilent + kRefusing; ++i) {
            const std::uint32_t ip = mixIp(i);
            std::uint16_t port = 0;
            if (i % 20 == 0) {
                working.push_back(std::make_unique<testing_support::TestProxy>(
                    testing_support::ProxyBehaviour::Http, LoopbackIp(2, 0, static_cast<std::uint8_t>(i / 20 + 1)), ip));
                port = working.back()->port();
            } else if (i % 4 == 1) {
                refusing.push_back(std::make_unique<testing_support::RefusingPort>(ip));
                port = refusing.back()->port();
            } else {
                silent.push_back(std::make_unique<testing_support::HangingPort>(ip));
                port = silent.back()->port();
                silentIps.insert(ip);
            }
            content.http.push_back({ ip, port });
            tester::CheckCandidate c;
            c.entry.ip = ip;
            c.entry.port = port;
            c.entry.ipKey = net::SwapBytes(ip);
            candidates.push_back(c);
        }
    }
};

Mix& mix()
{
    static Mix m;
    return m;
}

class MemoryFeed final : public tester::FeedSource
{
public:
    common::ByteView feed() override { return bytes; }
    void reload() override {}
    common::Bytes bytes;
};

class QuietFrontEnd final : public tester::ReadFrontEnd
{
public:
    void readStarted(std::string_view) override {}
    void showProgress(std::string_view) override {}
    void closeProgress() override {}
    void showMessage(std::string_view, std::string_view) override {}
    void pump(const tester::ReadProgress& p) override { last = p; }
    void showResults(const tester::ResultTable&, std::int32_t, std::int32_t) override {}
    tester::ReadProgress last;
};

void BM_TenVerified(benchmark::State& state)
{
    Mix& m = mix();
    const auto parallel = static_cast<std::int32_t>(state.range(0));
    MemoryFeed source;
    source.bytes = feed::BuildFeed(m.content);
    QuietFrontEnd frontEnd;
    std::int64_t seed = 1'700'000'000;
    tester::ReadOptions readOptions;
    readOptions.calendarSeconds = [&seed] { return seed; };
    auto fetcher = proxy::MakeProxyFetcher();
    CountingConnector connector(m.silentIps);

    double seconds = 0;
    double floor = 0;
    std::int64_t silentDrawn = 0;
    std::int64_t drawn = 0;
    std::int64_t kept = 0;
    for (auto _ : state) {
        ++seed; // every read draws another sequence
        // A command of its own each time: the limit of 50 reads a run is not what is measured.
        tester::ReadCommand command(source, {}, frontEnd, readOptions);
        tester::VerifiedReadOptions options;
        options.fetcher = fetcher.get();
        options.judgeUrl = m.judge.url();
        options.rounds = tester::kMaxVerifyRounds;
        options.fetch.connectTimeout = kLimit;
        options.fetch.totalTimeout = 2 * kLimit;
        options.window.parallel = parallel;
        options.window.connectLimit = kLimit;
        options.window.probe.connector = &connector;
        connector.silentStarts = 0;
        const auto started = std::chrono::steady_clock::now();
        const auto outcome = command.VerifiedReadExecute(feed::ProxyKind::Http, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        if (outcome != tester::ReadOutcome::Filled || command.checkedRows().size() != tester::kResultRows) {
            state.SkipWithError("the read did not find ten verified proxies");
            return;
        }
        seconds += took.count();
        silentDrawn += connector.silentStarts.load();
        floor += std::ceil(static_cast<double>(connector.silentStarts.load()) / parallel)
            * std::chrono::duration<double>(kLimit).count();
        drawn += frontEnd.last.checks.started;
        kept += static_cast<std::int64_t>(command.checkedRows().size());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["seconds"] = seconds / n;
    state.counters["floor_s"] = floor / n;
    state.counters["ratio"] = seconds / floor;
    state.counters["silent_drawn"] = static_cast<double>(silentDrawn) / n;
    state.counters["checks"] = static_cast<double>(drawn) / n;
    state.counters["kept"] = static_cast<double>(kept) / n;
}
BENCHMARK(BM_TenVerified)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CheckWholeMix(benchmark::State& state)
{
    Mix& m = mix();
    auto fetcher = proxy::MakeProxyFetcher();
    verify::VerifyOptions verifyOptions;
    verifyOptions.judgeUrl = m.judge.url();
    verifyOptions.fetch.connectTimeout = kLimit;
    verifyOptions.fetch.totalTimeout = 2 * kLimit;
    const auto own = verify::AskJudge(*fetcher, verifyOptions).ownAddress;
    if (!own) {
        state.SkipWithError("the judge could not be asked");
        return;
    }
    verify::Verifier verifier(*fetcher, verifyOptions, *own);
    tester::CheckOptions options;
    options.parallel = static_cast<std::int32_t>(state.range(0));
    options.connectLimit = kLimit;
    std::int64_t checks = 0;
    std::int64_t passed = 0;
    for (auto _ : state) {
        const auto rows = tester::CheckAll(m.candidates, &verifier, {}, options);
        checks += static_cast<std::int64_t>(rows.size());
        for (const auto& r : rows)
            passed += r.verify.verified;
    }
    state.counters["checks_per_s"] = benchmark::Counter(static_cast<double>(checks), benchmark::Counter::kIsRate);
    state.counters["passed"] = static_cast<double>(passed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CheckWholeMix)->Arg(50)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
