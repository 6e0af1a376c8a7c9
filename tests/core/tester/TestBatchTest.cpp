#include "tester/TestBatch.h"

#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "support/Loopback.h"
#include "tester/ReadCommand.h"

namespace tester {
namespace {

using namespace std::chrono_literals;
using testing_support::AcceptingPort;
using testing_support::CountResources;
using testing_support::HangingPort;
using testing_support::LoopbackIp;
using testing_support::RefusingPort;
using testing_support::SettledResources;

ProxyEntry row(const testing_support::LoopbackSocket& endpoint, const char* location)
{
    ProxyEntry e {};
    e.ip = endpoint.ip();
    e.port = endpoint.port();
    e.ipKey = 0x7F000000u | static_cast<std::uint32_t>(endpoint.port());
    SetLocation(e, location);
    e.socketHandle = 5;
    return e;
}

// Short limits so that hanging probes reach the poll limit quickly.
BatchOptions quickOptions(std::int32_t maxPolls = 10)
{
    BatchOptions options;
    options.startSpacing = 1ms;
    options.pollInterval = 5ms;
    options.maxPolls = maxPolls;
    return options;
}

struct Fixture
{
    AcceptingPort accepting { LoopbackIp(0, 0, 2) };
    RefusingPort refusing { LoopbackIp(0, 0, 3) };
    HangingPort hanging { LoopbackIp(0, 0, 4) };

    // accepting, refusing, hanging, repeated.
    std::vector<ProxyEntry> rows(int groups)
    {
        std::vector<ProxyEntry> out;
        for (int i = 0; i < groups; ++i) {
            out.push_back(row(accepting, "live"));
            out.push_back(row(refusing, "dead"));
            out.push_back(row(hanging, "hangs"));
        }
        return out;
    }
};

// The timing of a read as the program runs it: 5 ms between starts, a poll every 20 ms, at most
// 150 polls, 5 s for each probe's own wait; three rounds of 50 and ten rows kept.
TEST(TestBatch, DefaultsAreTheReadCommandsTiming)
{
    const BatchOptions batch = ReadOptions {}.batch;
    EXPECT_EQ(batch.startSpacing, 5ms);
    EXPECT_EQ(batch.pollInterval, 20ms);
    EXPECT_EQ(batch.maxPolls, 150);
    EXPECT_EQ(batch.probe.waitMs, 5000u);
    EXPECT_EQ(ProbeOptions {}.waitMs, 5000u);
    EXPECT_EQ(kCandidateCount, 50);
    EXPECT_EQ(kMaxRounds, 3);
    EXPECT_EQ(kMaxReadsPerRun, 50);
    EXPECT_EQ(kResultRows, 10u);
}

TEST(TestBatch, CollectsEachOutcomeAndStopsStragglersAtThePollLimit)
{
    Fixture f;
    std::vector<ProxyEntry> rows = f.rows(4);
    const std::vector<ProxyEntry> before = rows;
    const auto resources = CountResources();
    std::vector<BatchProgress> seen;

    TestBatch(
        rows.data(), static_cast<std::int32_t>(rows.size()), [&](const BatchProgress& p) { seen.push_back(p); },
        quickOptions(10));

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const std::int32_t expected[] = { psConnected, psNotConnected, psStopped };
        EXPECT_EQ(rows[i].status, expected[i % 3]);
        if (rows[i].status != psConnected) {
            EXPECT_EQ(rows[i].elapsedMs, 0);
        }
        // Nothing but elapsedMs and status is written back.
        ProxyEntry masked = rows[i];
        masked.elapsedMs = before[i].elapsedMs;
        masked.status = before[i].status;
        EXPECT_EQ(std::memcmp(&masked, &before[i], sizeof masked), 0);
    }
    ASSERT_EQ(seen.size(), 10u); // one pump per poll, up to the limit
    EXPECT_EQ(seen.front().count, 12);
    EXPECT_EQ(seen.back().finished, 8);
    EXPECT_EQ(seen.back().connected, 4);
    EXPECT_EQ(SettledResources(resources), resources);
}

TEST(TestBatch, EndsAsSoonAsNoProbeRuns)
{
    Fixture f;
    std::vector<ProxyEntry> rows = { row(f.accepting, ""), row(f.refusing, ""), row(f.accepting, "") };
    int pumps = 0;
    TestBatch(
        rows.data(), 3, [&](const BatchProgress&) { ++pumps; }, quickOptions(150));
    EXPECT_EQ(rows[0].status, psConnected);
    EXPECT_EQ(rows[1].status, psNotConnected);
    EXPECT_EQ(rows[2].status, psConnected);
    EXPECT_LT(pumps, 150);
}

TEST(TestBatch, ProbeTimeLimitBeforeThePollLimitGivesNotConnected)
{
    Fixture f;
    std::vector<ProxyEntry> rows = { row(f.hanging, "") };
    BatchOptions options = quickOptions(150);
    options.probe.waitMs = 50;
    TestBatch(rows.data(), 1, nullptr, options);
    EXPECT_EQ(rows[0].status, psNotConnected);
}

TEST(TestBatch, AnExceptionFromThePumpLeavesNoProbeBehind)
{
    Fixture f;
    std::vector<ProxyEntry> rows = f.rows(5);
    const auto resources = CountResources();
    int pumps = 0;
    EXPECT_THROW(TestBatch(
                     rows.data(), static_cast<std::int32_t>(rows.size()),
                     [&](const BatchProgress&) {
                         if (++pumps == 2)
                             throw std::runtime_error("window gone");
                     },
                     quickOptions(150)),
        std::runtime_error);
    EXPECT_EQ(pumps, 2);
    for (const ProxyEntry& r : rows)
        EXPECT_EQ(r.status, psPending); // nothing was copied back
    EXPECT_EQ(SettledResources(resources), resources);
}

TEST(TestBatch, CancelStopsTheProbesAndReturnsAtOnce)
{
    Fixture f;
    std::vector<ProxyEntry> rows = f.rows(3);
    const auto resources = CountResources();
    std::stop_source cancel;
    BatchOptions options = quickOptions(100'000); // only the cancel can end the hanging ones in time
    const auto began = std::chrono::steady_clock::now();
    TestBatch(
        rows.data(), static_cast<std::int32_t>(rows.size()),
        [&](const BatchProgress& p) {
            if (p.polls == 3)
                cancel.request_stop();
        },
        options, cancel.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    for (std::size_t i = 2; i < rows.size(); i += 3)
        EXPECT_EQ(rows[i].status, psStopped);
    EXPECT_EQ(SettledResources(resources), resources);

    // Cancelled before it began: no probe starts and no row changes.
    std::vector<ProxyEntry> untouched = f.rows(1);
    TestBatch(untouched.data(), 3, nullptr, options, cancel.get_token());
    for (const ProxyEntry& r : untouched)
        EXPECT_EQ(r.status, psPending);
    EXPECT_EQ(SettledResources(resources), resources);
}

} // namespace
} // namespace tester
