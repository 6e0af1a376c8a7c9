// The read with verification: the judge asked once, the window of checks, what is kept.
#include "tester/ReadCommand.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/Ipv4.h"
#include "fakes/FakeProxyFetcher.h"
#include "net/Address.h"
#include "support/Loopback.h"
#include "support/TestJudgeKey.h"
#include "tester/ReadTexts.h"

namespace tester {
namespace {

using namespace std::chrono_literals;
using platform::FetchError;
using testing_support::AcceptingPort;
using testing_support::FakeProxyFetcher;
using testing_support::LoopbackIp;
using testing_support::RefusingPort;

constexpr const char* kDataUrl = "http://feed.invalid:8086/norvane/norvane.rar";
constexpr const char* kDerivedJudge = "http://feed.invalid:8086/norvane/judge";

class Source final : public FeedSource
{
public:
    common::ByteView feed() override { return bytes; }
    void reload() override {}
    std::string dataUrl() override { return kDataUrl; }
    common::Bytes bytes;
};

class FrontEnd final : public ReadFrontEnd
{
public:
    void readStarted(std::string_view) override {}
    void showProgress(std::string_view) override {}
    void closeProgress() override {}
    void showMessage(std::string_view text, std::string_view title) override
    {
        messages.push_back(std::string(title) + "|" + std::string(text));
    }
    void pump(const ReadProgress& progress) override
    {
        last = progress;
        if (onPump)
            onPump(progress);
    }
    void showResults(const ResultTable&, std::int32_t, std::int32_t) override { ++plainResults; }
    void stageChanged(ReadStage stage) override { stages.push_back(stage); }
    void notice(ReadNotice n) override { notices.push_back(n); }
    void showLeftOut(std::span<const CheckedRow> rows) override { leftOut.assign(rows.begin(), rows.end()); }
    void judgeFailed(const verify::JudgeFailure& failure) override { judgeFailures.push_back(failure); }
    void showVerifiedResults(std::span<const CheckedRow> rows, std::int32_t column, std::int32_t direction) override
    {
        shown.assign(rows.begin(), rows.end());
        shownColumn = column;
        shownDirection = direction;
    }

    std::vector<std::string> messages;
    std::vector<verify::JudgeFailure> judgeFailures;
    std::vector<ReadNotice> notices;
    std::vector<ReadStage> stages;
    ReadProgress last;
    std::function<void(const ReadProgress&)> onPump;
    std::vector<CheckedRow> shown;
    std::vector<CheckedRow> leftOut;
    std::int32_t shownColumn = -1;
    std::int32_t shownDirection = -1;
    int plainResults = 0;
};

// GBK "北京" and the last octet, so each address has a text of its own.
std::string locationOf(std::uint32_t ipKey)
{
    return "\xB1\xB1\xBE\xA9" + std::to_string(ipKey & 0xFF);
}

struct Harness
{
    Source source;
    FrontEnd frontEnd;
    FakeProxyFetcher fetcher;
    ReadCommand command;
    VerifiedReadOptions options;

    explicit Harness(const feed::FeedContent& content)
        : command(source, locationOf, frontEnd, [] {
            ReadOptions o;
            o.calendarSeconds = [] { return std::int64_t { 1'700'000'000 }; };
            // The feed names a host elsewhere, its proxies are on loopback.
            o.allowPrivate = true;
            return o;
        }())
    {
        source.bytes = feed::BuildFeed(content);
        options.fetcher = &fetcher;
        options.window.pollInterval = 2ms;
        options.window.connectLimit = 500ms;
    }

    ReadOutcome read(feed::ProxyKind kind = feed::ProxyKind::Http)
    {
        return command.VerifiedReadExecute(kind, options);
    }
    std::size_t proxiedRequests() const
    {
        std::size_t n = 0;
        for (const auto& r : fetcher.requests)
            n += r.scheme != platform::ProxyScheme::Direct;
        return n;
    }
};

feed::FeedProxyRecord recordOf(const testing_support::LoopbackSocket& s)
{
    return { s.ip(), s.port() };
}

// A feed of one HTTP proxy with the settings lines given.
feed::FeedContent oneProxy(const testing_support::LoopbackSocket& proxy, std::vector<std::string> settings)
{
    feed::FeedContent content;
    content.http = { recordOf(proxy) };
    content.settings = std::move(settings);
    return content;
}

TEST(VerifiedRead, KeepsOnlyProxiesThatPassedGradedAndLocatedAtTheirExit)
{
    AcceptingPort elite(LoopbackIp(0, 70, 1)), anonymous(LoopbackIp(0, 70, 2)), transparent(LoopbackIp(0, 70, 3)),
        page(LoopbackIp(0, 70, 4)), password(LoopbackIp(0, 70, 5)), elite2(LoopbackIp(0, 70, 6));
    RefusingPort dead(LoopbackIp(0, 70, 7));
    const std::uint32_t exitIp = LoopbackIp(0, 71, 1);
    const std::string exit = common::FormatDotted(exitIp);
    std::map<std::uint16_t, FakeProxyFetcher::Outcome> outcomes {
        { elite.port(), { 0ms, FakeProxyFetcher::Judged(exit, {}, 12) } },
        { elite2.port(), { 0ms, FakeProxyFetcher::Judged(exit, {}, 3) } },
        { anonymous.port(), { 0ms, FakeProxyFetcher::Judged(exit, { { "Via", "1.1 squid" } }) } },
        { transparent.port(), { 0ms, FakeProxyFetcher::Judged(exit, { { "X-Forwarded-For", "127.0.0.1" } }) } },
        { page.port(), { 0ms, FakeProxyFetcher::Page("<html>our own page</html>") } },
        { password.port(), { 0ms, FakeProxyFetcher::Failed(FetchError::ProxyAuth) } },
    };
    feed::FeedContent content;
    content.http = { recordOf(elite), recordOf(anonymous), recordOf(transparent), recordOf(page), recordOf(password),
        recordOf(elite2), recordOf(dead) };
    Harness h(content);
    h.fetcher.script = [&](const platform::ProxyFetchRequest& r) {
        if (r.scheme == platform::ProxyScheme::Direct)
            return FakeProxyFetcher::Outcome { 0ms, FakeProxyFetcher::Judged("127.0.0.1") };
        return outcomes.at(r.proxyPort);
    };

    ASSERT_EQ(h.read(), ReadOutcome::Filled);
    EXPECT_TRUE(h.frontEnd.messages.empty());
    EXPECT_EQ(h.frontEnd.stages, (std::vector<ReadStage> { ReadStage::AskingJudge, ReadStage::Verifying }));
    ASSERT_FALSE(h.fetcher.requests.empty());
    EXPECT_EQ(h.fetcher.requests.front().scheme, platform::ProxyScheme::Direct);
    EXPECT_EQ(h.fetcher.requests.front().url.substr(0, std::string(kDerivedJudge).size() + 3), std::string(kDerivedJudge) + "?n=");

    const std::map<std::uint32_t, verify::Anonymity> want {
        { elite.ip(), verify::Anonymity::Elite },
        { elite2.ip(), verify::Anonymity::Elite },
        { anonymous.ip(), verify::Anonymity::Anonymous },
        { transparent.ip(), verify::Anonymity::Transparent },
    };
    const auto rows = h.command.checkedRows();
    ASSERT_EQ(rows.size(), want.size());
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CheckedRow& row = rows[i];
        SCOPED_TRACE(common::FormatDotted(row.entry.ip));
        ASSERT_TRUE(want.contains(row.entry.ip));
        EXPECT_TRUE(seen.insert(row.entry.ip).second) << "an address is kept once";
        EXPECT_TRUE(row.verify.verified);
        EXPECT_EQ(row.verify.anonymity, want.at(row.entry.ip));
        EXPECT_EQ(row.entry.status, psConnected);
        EXPECT_EQ(row.verify.exitIp, exitIp);
        EXPECT_EQ(Location(row.entry), locationOf(row.entry.ipKey));
        EXPECT_EQ(ExitLocation(row), locationOf(net::SwapBytes(exitIp)));
        EXPECT_EQ(h.command.table()[i].ip, row.entry.ip);
        if (i > 0) {
            EXPECT_LE(rows[i - 1].entry.elapsedMs, row.entry.elapsedMs) << "ordered by connect speed";
        }
    }
    for (std::size_t i = rows.size(); i < kResultRows; ++i)
        EXPECT_EQ(h.command.table()[i].ip, 0u) << "no untested filler";
    EXPECT_EQ(h.frontEnd.shown.size(), rows.size());
    EXPECT_EQ(h.frontEnd.shownColumn, 4);
    EXPECT_EQ(h.frontEnd.shownDirection, 0);
    EXPECT_EQ(h.frontEnd.plainResults, 0);
    // The budget of three rounds drew every record; the refusing one never reached the judge.
    for (const auto& r : h.fetcher.requests)
        EXPECT_NE(r.proxyPort, dead.port());
    // Those left out, each once however often drawn, with why.
    std::map<std::uint16_t, verify::VerifyFailure> why;
    for (const CheckedRow& row : h.frontEnd.leftOut)
        EXPECT_TRUE(why.emplace(static_cast<std::uint16_t>(row.entry.port), row.verify.failure).second);
    EXPECT_EQ(why,
        (std::map<std::uint16_t, verify::VerifyFailure> { { page.port(), verify::VerifyFailure::NotAProxy },
            { password.port(), verify::VerifyFailure::NeedsPassword },
            { dead.port(), verify::VerifyFailure::NoAnswer } }));
    EXPECT_EQ(h.command.leftOut().size(), 3u);
}

TEST(VerifiedRead, EndsAtTenPassedOrWhenTheDrawBudgetIsSpent)
{
    std::vector<std::unique_ptr<AcceptingPort>> live;
    std::vector<std::unique_ptr<RefusingPort>> dead;
    feed::FeedContent working;
    feed::FeedContent refusing;
    for (std::uint8_t i = 1; i <= 14; ++i) {
        live.push_back(std::make_unique<AcceptingPort>(LoopbackIp(0, 72, i)));
        working.socks5.push_back(recordOf(*live.back()));
        dead.push_back(std::make_unique<RefusingPort>(LoopbackIp(0, 73, i)));
        refusing.socks5.push_back(recordOf(*dead.back()));
    }

    Harness ten(working);
    ASSERT_EQ(ten.read(feed::ProxyKind::Socks5), ReadOutcome::Filled);
    EXPECT_EQ(ten.command.checkedRows().size(), kResultRows);
    // Ten passed long before 150 draws: the window stopped and nothing was left in flight.
    EXPECT_LT(ten.frontEnd.last.checks.started, 3 * kCandidateCount);
    EXPECT_LE(ten.proxiedRequests(), static_cast<std::size_t>(ten.frontEnd.last.checks.started));
    EXPECT_EQ(ten.fetcher.active(), 0u);
    for (const auto& r : ten.fetcher.requests)
        EXPECT_TRUE(r.scheme == platform::ProxyScheme::Direct || r.scheme == platform::ProxyScheme::Socks5);

    for (std::int32_t rounds : { 1, 2 }) {
        SCOPED_TRACE(rounds);
        Harness none(refusing);
        none.options.rounds = rounds;
        ASSERT_EQ(none.read(feed::ProxyKind::Socks5), ReadOutcome::Filled);
        EXPECT_TRUE(none.command.checkedRows().empty());
        // Drawn without replacement: each of the 14 once, however large the budget.
        EXPECT_EQ(none.frontEnd.last.checks.started, 14);
        EXPECT_EQ(none.frontEnd.last.budget, rounds * kCandidateCount);
        EXPECT_EQ(none.frontEnd.last.drawn, 14);
        EXPECT_EQ(none.proxiedRequests(), 0u);
        EXPECT_TRUE(none.frontEnd.shown.empty());
        EXPECT_EQ(none.frontEnd.shownColumn, 4);
    }
}

TEST(VerifiedRead, JudgeTroubleFailsTheReadWithOneCode)
{
    using verify::JudgeTrouble;
    AcceptingPort live(LoopbackIp(0, 74, 1));
    const struct
    {
        const char* name;
        std::vector<std::string> settings;
        FakeProxyFetcher::Outcome direct;
        std::size_t requests; // the direct question, or none when there is no http judge to ask
        JudgeTrouble trouble;
        bool fetcher = true;
    } cases[] = {
        { "judge down", {}, { 0ms, FakeProxyFetcher::Failed(FetchError::ConnectFailed) }, 1, JudgeTrouble::NoAnswer },
        { "judge too slow", {}, { 0ms, FakeProxyFetcher::Failed(FetchError::TimedOut) }, 1, JudgeTrouble::TooSlow },
        { "no signature", {}, { 0ms, FakeProxyFetcher::Page("<html>It works!</html>") }, 1, JudgeTrouble::NotAJudge },
        { "https judge named", { "d", "2", "3", "https://judge.invalid/j", "forum", "home" }, {}, 0,
            JudgeTrouble::NoJudgeUrl },
        { "no fetcher on this system", {}, {}, 0, JudgeTrouble::NoFetcher, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(oneProxy(live, c.settings));
        h.fetcher.script = [&](const platform::ProxyFetchRequest&) { return c.direct; };
        if (!c.fetcher)
            h.options.fetcher = nullptr;
        EXPECT_EQ(h.read(), ReadOutcome::JudgeFailed);
        ASSERT_EQ(h.frontEnd.judgeFailures.size(), 1u);
        const verify::JudgeFailure& failure = h.frontEnd.judgeFailures[0];
        EXPECT_EQ(failure.trouble, c.trouble);
        if (c.requests > 0) {
            EXPECT_TRUE(h.fetcher.requests[0].url.starts_with(failure.judgeUrl + "?n=")) << failure.judgeUrl;
        }
        EXPECT_TRUE(h.frontEnd.messages.empty());
        EXPECT_EQ(h.fetcher.requests.size(), c.requests);
        EXPECT_TRUE(h.frontEnd.shown.empty());
        EXPECT_EQ(h.command.testRunCount(), 1);
    }
}

TEST(VerifiedRead, TheJudgeIsNamedByTheOptionTheSettingsOrTheFeedsAddress)
{
    AcceptingPort live(LoopbackIp(0, 75, 1));
    const struct
    {
        const char* name;
        std::string option;
        std::vector<std::string> settings;
        std::string asked;
    } cases[] = {
        { "fourth of six lines", "", { "d", "2", "3", "http://judge.invalid:81/j", "forum", "home" },
            "http://judge.invalid:81/j" },
        { "five lines name none", "", { "d", "2", "3", "forum", "home" }, kDerivedJudge },
        { "no settings", "", {}, kDerivedJudge },
        { "the option wins", "http://other.invalid/j", { "d", "2", "3", "http://judge.invalid/j", "f", "h" },
            "http://other.invalid/j" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(oneProxy(live, c.settings));
        h.options.judgeUrl = c.option;
        ASSERT_EQ(h.read(), ReadOutcome::Filled);
        ASSERT_FALSE(h.fetcher.requests.empty());
        for (const auto& r : h.fetcher.requests)
            EXPECT_EQ(r.url.substr(0, r.url.find("?n=")), c.asked);
    }
}

// The key comes with the feed's settings: then only answers signed with it count, and the rows say
// they were signed. Without one the front end is told, once, that the proof is the nonce alone.
TEST(VerifiedRead, TakesTheJudgesKeyFromTheFeed)
{
    AcceptingPort live(LoopbackIp(0, 75, 2));
    const auto signer = platform::LoadSigningKey(common::AsBytes(testing_support::kTestKeyPem));
    ASSERT_TRUE(signer);
    const std::string keyLine = "judge-key " + std::string(testing_support::kTestPublicKey);
    struct
    {
        const char* name;
        std::vector<std::string> settings;
        bool judgeSigns;
        ReadOutcome outcome;
        std::size_t kept;
        bool signedRows;
        bool warned;
        verify::JudgeTrouble trouble = {}; // of a JudgeFailed read
    } const cases[] = {
        { "signed answers", { "d", keyLine, "forum", "home" }, true, ReadOutcome::Filled, 1, true, false },
        { "unsigned answers", { "d", keyLine, "forum", "home" }, false, ReadOutcome::JudgeFailed, 0, false, false,
            verify::JudgeTrouble::BadSignature },
        { "no key", { "d", "forum", "home" }, true, ReadOutcome::Filled, 1, false, true },
        { "a key line that is no key", { "d", "judge-key AAAA", "forum", "home" }, true, ReadOutcome::JudgeFailed, 0,
            false, false, verify::JudgeTrouble::BadKey },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(oneProxy(live, c.settings));
        h.fetcher.signer = c.judgeSigns ? signer->get() : nullptr;
        EXPECT_EQ(h.read(), c.outcome);
        ASSERT_EQ(h.frontEnd.shown.size(), c.kept);
        if (c.kept > 0) {
            EXPECT_EQ(h.frontEnd.shown[0].verify.signedAnswer, c.signedRows);
        }
        EXPECT_EQ(h.frontEnd.notices.size(), c.warned ? 1u : 0u);
        if (c.outcome == ReadOutcome::JudgeFailed) {
            ASSERT_EQ(h.frontEnd.judgeFailures.size(), 1u);
            EXPECT_EQ(h.frontEnd.judgeFailures[0].trouble, c.trouble);
        }
    }

    // The judge signs, but what comes through the proxy lost its signature on the way.
    Harness h(oneProxy(live, { "d", keyLine, "forum", "home" }));
    h.fetcher.signer = signer->get();
    h.fetcher.script = [](const platform::ProxyFetchRequest& r) {
        if (r.scheme == platform::ProxyScheme::Direct)
            return FakeProxyFetcher::Outcome { 0ms, FakeProxyFetcher::Judged("127.0.0.1") };
        return FakeProxyFetcher::Outcome { 0ms,
            FakeProxyFetcher::Page(verify::FormatJudgeAnswer({ "127.0.0.9", {}, verify::NonceOfTarget(r.url) })) };
    };
    EXPECT_EQ(h.read(), ReadOutcome::Filled);
    EXPECT_TRUE(h.frontEnd.shown.empty());
    EXPECT_GT(h.proxiedRequests(), 0u);
}

TEST(VerifiedRead, CancelFromThePumpStopsEveryCheck)
{
    std::vector<std::unique_ptr<AcceptingPort>> live;
    feed::FeedContent content;
    for (std::uint8_t i = 1; i <= 20; ++i) {
        live.push_back(std::make_unique<AcceptingPort>(LoopbackIp(0, 76, i)));
        content.http.push_back(recordOf(*live.back()));
    }
    for (ReadStage at : { ReadStage::AskingJudge, ReadStage::Verifying }) {
        SCOPED_TRACE(static_cast<int>(at));
        Harness h(content);
        h.fetcher.script = [](const platform::ProxyFetchRequest&) {
            return FakeProxyFetcher::Outcome { 60s, FakeProxyFetcher::Judged("127.0.0.1") };
        };
        std::stop_source stop;
        h.frontEnd.onPump = [&](const ReadProgress& p) {
            if (p.stage == at && (at == ReadStage::AskingJudge || p.checks.verifying > 0))
                stop.request_stop();
        };
        if (at == ReadStage::Verifying) {
            // The judge answers the direct question at once; the checks through proxies hang.
            h.fetcher.script = [](const platform::ProxyFetchRequest& r) {
                if (r.scheme == platform::ProxyScheme::Direct)
                    return FakeProxyFetcher::Outcome { 0ms, FakeProxyFetcher::Judged("127.0.0.1") };
                return FakeProxyFetcher::Outcome { 60s, FakeProxyFetcher::Judged("127.0.0.1") };
            };
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(h.command.VerifiedReadExecute(feed::ProxyKind::Http, h.options, stop.get_token()),
            ReadOutcome::Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(h.fetcher.active(), 0u);
        EXPECT_TRUE(h.frontEnd.shown.empty());
        EXPECT_TRUE(h.frontEnd.messages.empty());
    }
}

TEST(VerifiedRead, ARecheckCountsFailuresAndReplacesTheSecondOneWithANewPass)
{
    AcceptingPort stays(LoopbackIp(0, 77, 1)), fails(LoopbackIp(0, 77, 2)), spare(LoopbackIp(0, 77, 3)),
        wrong(LoopbackIp(0, 77, 4));
    feed::FeedContent content;
    content.http = { recordOf(stays), recordOf(fails), recordOf(spare), recordOf(wrong) };
    Harness h(content);
    h.fetcher.script = [&](const platform::ProxyFetchRequest& r) {
        if (r.scheme == platform::ProxyScheme::Direct || r.proxyPort == stays.port() || r.proxyPort == spare.port())
            return FakeProxyFetcher::Outcome { 0ms, FakeProxyFetcher::Judged("127.0.0.9") };
        return FakeProxyFetcher::Outcome { 0ms, FakeProxyFetcher::Page("<html>not the judge</html>") };
    };
    const auto row = [](const AcceptingPort& p) {
        CheckedRow r;
        r.entry.ip = p.ip();
        r.entry.port = p.port();
        r.entry.ipKey = net::SwapBytes(p.ip());
        return r;
    };
    const std::vector<CheckedRow> listed { row(stays), row(fails) };

    // The first failure is counted; the second replaces the row with the one spare that passes.
    for (const std::int32_t before : { 0, 1 }) {
        SCOPED_TRACE(before);
        const std::vector<std::int32_t> failures { 3, before };
        const RecheckResult r = h.command.RecheckExecute(listed, failures, &h.options);
        EXPECT_FALSE(r.judgeFailure);
        EXPECT_FALSE(r.failed) << r.failure;
        ASSERT_EQ(r.rows.size(), 2u);
        EXPECT_EQ(r.passed, (std::vector<bool> { true, before == 1 }));
        EXPECT_EQ(r.failures, (std::vector<std::int32_t> { 0, before == 1 ? 0 : 1 }));
        EXPECT_EQ(r.replaced, (std::vector<bool> { false, before == 1 }));
        EXPECT_EQ(r.rows[0].entry.ip, stays.ip());
        EXPECT_TRUE(r.rows[0].verify.verified);
        EXPECT_EQ(Location(r.rows[0].entry), locationOf(r.rows[0].entry.ipKey));
        EXPECT_EQ(r.rows[1].entry.ip, before == 1 ? spare.ip() : fails.ip());
    }
    EXPECT_TRUE(h.frontEnd.shown.empty()); // quietly: nothing shown, no message
    EXPECT_TRUE(h.frontEnd.messages.empty());

    // Connects alone without the judge; a judge that is down leaves the rows as they came.
    const RecheckResult connects = h.command.RecheckExecute(listed, {}, nullptr);
    EXPECT_EQ(connects.passed, (std::vector<bool> { true, true }));
    h.fetcher.script = [](const platform::ProxyFetchRequest&) {
        return FakeProxyFetcher::Outcome { 0ms, FakeProxyFetcher::Failed(FetchError::ConnectFailed) };
    };
    const RecheckResult down = h.command.RecheckExecute(listed, { { 0, 1 } }, &h.options);
    ASSERT_TRUE(down.judgeFailure);
    EXPECT_EQ(down.judgeFailure->trouble, verify::JudgeTrouble::NoAnswer);
    EXPECT_EQ(down.failures, (std::vector<std::int32_t> { 0, 1 }));
    EXPECT_EQ(down.rows[1].entry.ip, fails.ip());
}

} // namespace
} // namespace tester
