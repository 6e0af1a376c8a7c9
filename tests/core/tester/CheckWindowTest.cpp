#include "tester/CheckWindow.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fakes/FakeProxyFetcher.h"
#include "net/Address.h"
#include "support/Loopback.h"

namespace tester {
namespace {

using namespace std::chrono_literals;
using platform::FetchError;
using testing_support::AcceptingPort;
using testing_support::FakeProxyFetcher;
using testing_support::HangingPort;
using testing_support::LoopbackIp;
using testing_support::RefusingPort;

constexpr const char* kJudge = "http://127.0.0.1:9/norvane/judge";
constexpr const char* kOwn = "127.0.0.1";

CheckCandidate candidateOf(const testing_support::LoopbackSocket& s, feed::ProxyKind kind = feed::ProxyKind::Http)
{
    CheckCandidate c;
    c.entry.ip = s.ip();
    c.entry.port = s.port();
    c.entry.ipKey = net::SwapBytes(s.ip());
    c.kind = kind;
    return c;
}

CheckSource sourceOf(const std::vector<CheckCandidate>& candidates)
{
    auto next = std::make_shared<std::size_t>(0);
    return [&candidates, next]() -> std::optional<CheckCandidate> {
        if (*next >= candidates.size())
            return std::nullopt;
        return candidates[(*next)++];
    };
}

CheckOptions quick(std::int32_t parallel)
{
    CheckOptions o;
    o.parallel = parallel;
    o.connectLimit = 300ms;
    o.pollInterval = 2ms;
    return o;
}

verify::Verifier verifierOn(FakeProxyFetcher& fetcher)
{
    verify::VerifyOptions options;
    options.judgeUrl = kJudge;
    return verify::Verifier(fetcher, options, kOwn);
}

// A slow check holds one slot, not the window: while the first proxy's judge takes 1.5 s, the
// other nineteen pass through the remaining three slots, never more than four in flight.
TEST(CheckWindow, KeepsAtMostNInFlightAndRefillsAsEachEnds)
{
    std::vector<std::unique_ptr<AcceptingPort>> ports;
    std::vector<CheckCandidate> candidates;
    for (std::uint8_t i = 1; i <= 20; ++i) {
        ports.push_back(std::make_unique<AcceptingPort>(LoopbackIp(0, 60, i)));
        candidates.push_back(candidateOf(*ports.back()));
    }
    const std::uint16_t slowPort = ports.front()->port();
    FakeProxyFetcher fetcher;
    fetcher.script = [slowPort](const platform::ProxyFetchRequest& r) {
        return FakeProxyFetcher::Outcome { r.proxyPort == slowPort ? 1500ms : 30ms, FakeProxyFetcher::Judged("127.0.0.9") };
    };
    auto verifier = verifierOn(fetcher);
    std::vector<std::uint16_t> reported;
    std::int32_t mostInFlight = 0;
    const auto end = RunCheckWindow(
        sourceOf(candidates),
        [&](const CheckedRow& row) {
            reported.push_back(static_cast<std::uint16_t>(row.entry.port));
            EXPECT_TRUE(row.judged);
            EXPECT_TRUE(row.verify.verified);
            EXPECT_EQ(row.entry.status, psConnected);
            EXPECT_EQ(row.exitIpKey, net::SwapBytes(LoopbackIp(0, 0, 9)));
            return true;
        },
        [&](const CheckProgress& p) { mostInFlight = std::max(mostInFlight, p.connecting + p.verifying); }, &verifier,
        quick(4));

    EXPECT_EQ(end, WindowEnd::Spent);
    ASSERT_EQ(reported.size(), 20u);
    EXPECT_EQ(reported.back(), slowPort);
    EXPECT_EQ(mostInFlight, 4);
    EXPECT_LE(fetcher.maxActive, 4u);
    EXPECT_EQ(fetcher.active(), 0u);
    for (const auto& r : fetcher.requests)
        EXPECT_EQ(r.scheme, platform::ProxyScheme::Http);
}

TEST(CheckWindow, EachStageFailsInItsOwnWords)
{
    AcceptingPort page(LoopbackIp(0, 61, 1)), password(LoopbackIp(0, 61, 2)), slow(LoopbackIp(0, 61, 3)),
        good(LoopbackIp(0, 61, 4));
    RefusingPort refusing(LoopbackIp(0, 61, 5));
    HangingPort hanging(LoopbackIp(0, 61, 6));
    const struct
    {
        const char* name;
        const testing_support::LoopbackSocket& endpoint;
        feed::ProxyKind kind;
        std::int32_t status;
        bool judged;
        verify::VerifyFailure failure;
    } cases[] = {
        { "foreign page", page, feed::ProxyKind::Http, psConnected, true, verify::VerifyFailure::NotAProxy },
        { "password", password, feed::ProxyKind::Socks5, psConnected, true, verify::VerifyFailure::NeedsPassword },
        { "judge too slow", slow, feed::ProxyKind::Http, psConnected, true, verify::VerifyFailure::TimedOut },
        { "passes", good, feed::ProxyKind::Socks5, psConnected, true, verify::VerifyFailure::None },
        { "refused connect", refusing, feed::ProxyKind::Http, psNotConnected, false, verify::VerifyFailure::NoAnswer },
        { "connect never answers", hanging, feed::ProxyKind::Http, psStopped, false, verify::VerifyFailure::TimedOut },
    };
    std::map<std::uint16_t, FakeProxyFetcher::Outcome> outcomes {
        { page.port(), { 0ms, FakeProxyFetcher::Page("<html>hello</html>") } },
        { password.port(), { 0ms, FakeProxyFetcher::Failed(FetchError::ProxyAuth) } },
        { slow.port(), { 0ms, FakeProxyFetcher::Failed(FetchError::TimedOut) } },
        { good.port(), { 0ms, FakeProxyFetcher::Judged("127.0.0.9") } },
    };
    FakeProxyFetcher fetcher;
    fetcher.script = [&](const platform::ProxyFetchRequest& r) { return outcomes.at(r.proxyPort); };
    auto verifier = verifierOn(fetcher);
    std::vector<CheckCandidate> candidates;
    for (const auto& c : cases)
        candidates.push_back(candidateOf(c.endpoint, c.kind));
    std::map<std::uint16_t, CheckedRow> rows;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCheckWindow(
                  sourceOf(candidates),
                  [&](const CheckedRow& row) {
                      rows[static_cast<std::uint16_t>(row.entry.port)] = row;
                      return true;
                  },
                  {}, &verifier, quick(8)),
        WindowEnd::Spent);
    // The hanging connect is stopped at the limit, not at the probe's own five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckedRow& row = rows.at(c.endpoint.port());
        EXPECT_EQ(row.entry.status, c.status);
        EXPECT_EQ(row.judged, c.judged);
        EXPECT_EQ(row.verify.verified, c.failure == verify::VerifyFailure::None);
        EXPECT_EQ(row.verify.failure, c.failure);
        EXPECT_EQ(row.kind, c.kind);
    }
    // Only the four that connected were fetched through, each by its own protocol.
    ASSERT_EQ(fetcher.requests.size(), 4u);
    for (const auto& r : fetcher.requests)
        EXPECT_EQ(r.scheme,
            r.proxyPort == password.port() || r.proxyPort == good.port() ? platform::ProxyScheme::Socks5
                                                                         : platform::ProxyScheme::Http);

    // Without a verifier a connect is a pass and nothing is fetched.
    FakeProxyFetcher unused;
    std::int32_t passed = -1;
    EXPECT_EQ(RunCheckWindow(sourceOf(candidates), {}, [&](const CheckProgress& p) { passed = p.passed; }, nullptr,
                  quick(8)),
        WindowEnd::Spent);
    EXPECT_EQ(passed, 4);
}

// Whether the pump cancels or throws, every probe and transfer ends at once and nothing is left.
TEST(CheckWindow, CancelOrAThrowingPumpEndsEverythingAtOnce)
{
    std::vector<std::unique_ptr<HangingPort>> hanging;
    std::vector<std::unique_ptr<AcceptingPort>> accepting;
    std::vector<CheckCandidate> candidates;
    for (std::uint8_t i = 1; i <= 6; ++i) {
        hanging.push_back(std::make_unique<HangingPort>(LoopbackIp(0, 62, i)));
        accepting.push_back(std::make_unique<AcceptingPort>(LoopbackIp(0, 63, i)));
        candidates.push_back(candidateOf(*hanging.back()));
        candidates.push_back(candidateOf(*accepting.back()));
    }
    const auto baseline = testing_support::CountResources();
    for (bool throwing : { false, true }) {
        SCOPED_TRACE(throwing ? "throw" : "cancel");
        FakeProxyFetcher fetcher;
        fetcher.script = [](const platform::ProxyFetchRequest&) {
            return FakeProxyFetcher::Outcome { 60s, FakeProxyFetcher::Judged("127.0.0.9") };
        };
        auto verifier = verifierOn(fetcher);
        std::stop_source stop;
        CheckOptions options = quick(12);
        options.connectLimit = 60s;
        const auto pump = [&](const CheckProgress& p) {
            if (p.verifying < 6)
                return;
            if (throwing)
                throw std::runtime_error("window closed");
            stop.request_stop();
        };
        bool reported = false;
        const auto started = std::chrono::steady_clock::now();
        const auto run = [&] {
            return RunCheckWindow(
                sourceOf(candidates),
                [&](const CheckedRow&) {
                    reported = true;
                    return true;
                },
                pump, &verifier, options, stop.get_token());
        };
        if (throwing)
            EXPECT_THROW(run(), std::runtime_error);
        else
            EXPECT_EQ(run(), WindowEnd::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        EXPECT_FALSE(reported);
        EXPECT_EQ(fetcher.cancelAlls, 1);
        EXPECT_EQ(fetcher.active(), 0u);
        EXPECT_EQ(testing_support::SettledResources(baseline), baseline);
    }
}

} // namespace
} // namespace tester

namespace tester {
namespace {

// A check that finds no socket is no proxy's fault: it waits for one to free and passes then,
// whether the fetcher's connect or the probe's ran out; and a window where none can be had at all
// ends as such, with no row.
TEST(CheckWindow, RetriesAMissingSocketAndEndsWhenNoneComes)
{
    std::vector<CheckCandidate> candidates;
    for (std::uint32_t i = 1; i <= 40; ++i) {
        CheckCandidate c;
        c.entry.ip = LoopbackIp(0, 61, static_cast<std::uint8_t>(i));
        c.entry.port = static_cast<std::int32_t>(1000 + i);
        c.id = i;
        candidates.push_back(c);
    }
    for (const bool viaFetcher : { true, false }) {
        SCOPED_TRACE(viaFetcher ? "connect in the fetcher" : "connect probe");
        // Room for five transfers at once: the sixth and later find no socket.
        FakeProxyFetcher fetcher;
        fetcher.script = [&fetcher](const platform::ProxyFetchRequest&) {
            if (fetcher.active() >= 5)
                return FakeProxyFetcher::Outcome { {}, FakeProxyFetcher::Failed(FetchError::NoSocket) };
            auto judged = FakeProxyFetcher::Judged("127.0.0.9");
            judged.tcpMs = 1;
            return FakeProxyFetcher::Outcome { 20ms, judged };
        };
        auto verifier = verifierOn(fetcher);
        CheckOptions options = quick(16);
        options.connectInFetcher = viaFetcher;
        std::vector<CheckCandidate> listed = candidates;
        std::vector<std::unique_ptr<AcceptingPort>> open;
        if (!viaFetcher) {
            // The probe needs a port that accepts; the fetcher's judge does the rest.
            for (auto& c : listed) {
                open.push_back(std::make_unique<AcceptingPort>(c.entry.ip));
                c.entry.port = open.back()->port();
            }
        }
        std::map<std::uint64_t, verify::VerifyResult> rows;
        const WindowEnd end = RunCheckWindow(
            sourceOf(listed),
            [&](const CheckedRow& row) {
                rows[row.id] = row.verify;
                return true;
            },
            {}, &verifier, options);
        EXPECT_EQ(end, WindowEnd::Spent);
        EXPECT_GT(fetcher.requests.size(), listed.size()) << "no check ran out of sockets";
        ASSERT_EQ(rows.size(), listed.size());
        for (const auto& [id, verdict] : rows)
            EXPECT_TRUE(verdict.verified) << id << ": " << verify::FailureName(verdict.failure);
    }

    FakeProxyFetcher starved;
    starved.script = [](const platform::ProxyFetchRequest&) {
        return FakeProxyFetcher::Outcome { {}, FakeProxyFetcher::Failed(FetchError::NoSocket) };
    };
    auto verifier = verifierOn(starved);
    CheckOptions options = quick(8);
    options.connectInFetcher = true;
    int reported = 0;
    EXPECT_EQ(RunCheckWindow(
                  sourceOf(candidates),
                  [&](const CheckedRow&) {
                      ++reported;
                      return true;
                  },
                  {}, &verifier, options),
        WindowEnd::NoSocket);
    EXPECT_EQ(reported, 0);
}

} // namespace
} // namespace tester
