// Checks through the Asio fetcher and our own proxies on loopback, against a loopback judge.
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/Ipv4.h"
#include "proxy/AsioProxyFetcher.h"
#include "support/Loopback.h"
#include "support/LoopbackJudge.h"
#include "support/ScopedEnv.h"
#include "support/TestProxies.h"
#include "verify/Verifier.h"

namespace verify {
namespace {

using namespace std::chrono_literals;
using platform::FetchError;
using platform::ProxyScheme;
using testing_support::LoopbackIp;
using testing_support::ProxyBehaviour;
using testing_support::TestProxy;
using Clock = std::chrono::steady_clock;

// Results of every check started so far, waiting until none is left or the deadline passes.
std::map<std::uint64_t, VerifyResult> finishAll(Verifier& checker, Clock::duration limit)
{
    std::map<std::uint64_t, VerifyResult> results;
    const auto deadline = Clock::now() + limit;
    while (checker.active() > 0 && Clock::now() < deadline)
        for (auto& [tag, result] : checker.poll(100ms))
            results.emplace(tag, result);
    return results;
}

class ProxyCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_fetcher) << "no proxy fetcher on this platform";
        m_options.judgeUrl = m_judge.url();
#ifdef _WIN32
        // Under wine on a busy machine the fixtures' threads can take a second to answer.
        m_options.fetch.connectTimeout = 3000ms;
        m_options.fetch.totalTimeout = 3000ms;
#else
        m_options.fetch.connectTimeout = 1000ms;
        m_options.fetch.totalTimeout = 1000ms;
#endif
    }

    // The fetcher's raw results, for the cases the verdict alone would hide.
    std::map<std::uint64_t, platform::ProxyFetchResult> fetchAll(Clock::duration limit)
    {
        std::map<std::uint64_t, platform::ProxyFetchResult> results;
        const auto deadline = Clock::now() + limit;
        while (m_fetcher->active() > 0 && Clock::now() < deadline)
            for (auto& result : m_fetcher->poll(100ms))
                results.emplace(result.tag, std::move(result));
        return results;
    }

    testing_support::NoProxyEnvironment m_noProxy;
    testing_support::LoopbackJudge m_judge;
    std::unique_ptr<platform::ProxyFetcher> m_fetcher = proxy::MakeProxyFetcher();
    VerifyOptions m_options;
};


enum class Target {
    Judge, // the judge by its address
    JudgeByName, // the judge as http://localhost:port/..., for the proxy to resolve
    DeadPort, // a port on loopback that refuses connections
    UnknownName, // a host name that does not resolve
};

struct FixtureCase
{
    const char* name;
    std::optional<ProxyBehaviour> behaviour; // nothing: a port that refuses connections
    ProxyScheme scheme;
    bool tunnel;
    Target target;
    VerifyFailure failure;
    Anonymity anonymity; // when passed
};

constexpr FixtureCase kFixtureCases[] = {
    { "socks5 to an address", ProxyBehaviour::Socks5, ProxyScheme::Socks5, false, Target::Judge, VerifyFailure::None,
        Anonymity::Elite },
    { "socks5 to a name", ProxyBehaviour::Socks5, ProxyScheme::Socks5, false, Target::JudgeByName, VerifyFailure::None,
        Anonymity::Elite },
    { "socks5 to a dead port", ProxyBehaviour::Socks5, ProxyScheme::Socks5, false, Target::DeadPort,
        VerifyFailure::Refused, {} },
    { "socks5 to an unknown name", ProxyBehaviour::Socks5, ProxyScheme::Socks5, false, Target::UnknownName,
        VerifyFailure::CannotReachJudge, {} },
    { "http get", ProxyBehaviour::Http, ProxyScheme::Http, false, Target::Judge, VerifyFailure::None,
        Anonymity::Elite },
    { "http get by name", ProxyBehaviour::Http, ProxyScheme::Http, false, Target::JudgeByName, VerifyFailure::None,
        Anonymity::Elite },
    { "http connect", ProxyBehaviour::Http, ProxyScheme::Http, true, Target::Judge, VerifyFailure::None,
        Anonymity::Elite },
    { "http get to a dead port", ProxyBehaviour::Http, ProxyScheme::Http, false, Target::DeadPort,
        VerifyFailure::CannotReachJudge, {} },
    { "http connect to a dead port", ProxyBehaviour::Http, ProxyScheme::Http, true, Target::DeadPort,
        VerifyFailure::CannotReachJudge, {} },
    { "transparent get", ProxyBehaviour::HttpTransparent, ProxyScheme::Http, false, Target::Judge, VerifyFailure::None,
        Anonymity::Transparent },
    // Inside a tunnel the proxy cannot add a header.
    { "transparent connect", ProxyBehaviour::HttpTransparent, ProxyScheme::Http, true, Target::Judge,
        VerifyFailure::None, Anonymity::Elite },
    { "anonymous get", ProxyBehaviour::HttpAnonymous, ProxyScheme::Http, false, Target::Judge, VerifyFailure::None,
        Anonymity::Anonymous },
    { "socks5 with a password", ProxyBehaviour::Socks5Password, ProxyScheme::Socks5, false, Target::Judge,
        VerifyFailure::NeedsPassword, {} },
    { "http get with a password", ProxyBehaviour::HttpPassword, ProxyScheme::Http, false, Target::Judge,
        VerifyFailure::NeedsPassword, {} },
    { "http connect with a password", ProxyBehaviour::HttpPassword, ProxyScheme::Http, true, Target::Judge,
        VerifyFailure::NeedsPassword, {} },
    { "garbage to socks5", ProxyBehaviour::Garbage, ProxyScheme::Socks5, false, Target::Judge, VerifyFailure::NotAProxy,
        {} },
    { "garbage to http get", ProxyBehaviour::Garbage, ProxyScheme::Http, false, Target::Judge, VerifyFailure::NotAProxy,
        {} },
    { "garbage to http connect", ProxyBehaviour::Garbage, ProxyScheme::Http, true, Target::Judge,
        VerifyFailure::NotAProxy, {} },
    { "silent to socks5", ProxyBehaviour::Silent, ProxyScheme::Socks5, false, Target::Judge, VerifyFailure::TimedOut,
        {} },
    { "silent to http get", ProxyBehaviour::Silent, ProxyScheme::Http, false, Target::Judge, VerifyFailure::TimedOut,
        {} },
    { "own page to http get", ProxyBehaviour::OwnPage, ProxyScheme::Http, false, Target::Judge,
        VerifyFailure::NotAProxy, {} },
    { "own page to http connect", ProxyBehaviour::OwnPage, ProxyScheme::Http, true, Target::Judge,
        VerifyFailure::NotAProxy, {} },
    { "own page to socks5", ProxyBehaviour::OwnPage, ProxyScheme::Socks5, false, Target::Judge,
        VerifyFailure::NotAProxy, {} },
    { "endless body to http get", ProxyBehaviour::EndlessBody, ProxyScheme::Http, false, Target::Judge,
        VerifyFailure::NotAProxy, {} },
    { "refusing port", std::nullopt, ProxyScheme::Socks5, false, Target::Judge, VerifyFailure::ConnectionRefused, {} },
};

TEST_F(ProxyCheckTest, EveryFixtureGetsItsVerdict)
{
    const auto own = AskJudge(*m_fetcher, m_options).ownAddress;
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, "127.0.0.1");

    testing_support::RefusingPort deadPort;
    const std::string judgePath = std::string(kJudgePath);
    const std::map<Target, std::string> urls = {
        { Target::Judge, m_judge.url() },
        { Target::JudgeByName, "http://localhost:" + std::to_string(m_judge.port()) + judgePath },
        { Target::DeadPort, "http://127.0.0.1:" + std::to_string(deadPort.port()) + judgePath },
        { Target::UnknownName, "http://no-such-judge.invalid" + judgePath },
    };
    // Every case runs at once, through a proxy of its own with an exit of its own.
    std::vector<std::unique_ptr<TestProxy>> proxies;
    // A fetcher for each: a verifier takes only the results of the checks it started itself, whose
    // nonces it knows.
    std::vector<std::unique_ptr<platform::ProxyFetcher>> fetchers;
    std::vector<std::unique_ptr<Verifier>> verifiers;
    std::vector<std::unique_ptr<testing_support::RefusingPort>> refusing;
    for (std::size_t i = 0; i < std::size(kFixtureCases); ++i) {
        const FixtureCase& c = kFixtureCases[i];
        VerifyOptions options = m_options;
        options.judgeUrl = urls.at(c.target);
        options.tunnel = c.tunnel;
        fetchers.push_back(proxy::MakeProxyFetcher());
        ASSERT_TRUE(fetchers.back());
        verifiers.push_back(std::make_unique<Verifier>(*fetchers.back(), options, *own));
        std::uint32_t ip;
        std::uint16_t port;
        if (c.behaviour) {
            proxies.push_back(
                std::make_unique<TestProxy>(*c.behaviour, LoopbackIp(0, 0, static_cast<std::uint8_t>(10 + i))));
            ip = proxies.back()->ip();
            port = proxies.back()->port();
        } else {
            proxies.push_back(nullptr);
            refusing.push_back(std::make_unique<testing_support::RefusingPort>());
            ip = refusing.back()->ip();
            port = refusing.back()->port();
        }
        verifiers.back()->start(i, c.scheme, ip, port);
    }
    const auto started = Clock::now();
    // Each fetcher runs only while polled: round the verifiers in short turns.
    std::map<std::uint64_t, VerifyResult> results;
    for (const auto deadline = started + 10s; results.size() < std::size(kFixtureCases) && Clock::now() < deadline;)
        for (auto& verifier : verifiers)
            for (auto& [tag, result] : verifier->poll(1ms))
                results.emplace(tag, result);
    // All at once: the slowest one's limit, not the sum of them.
    EXPECT_LT(Clock::now() - started, 4 * m_options.fetch.totalTimeout);
    ASSERT_EQ(results.size(), std::size(kFixtureCases));

    for (std::size_t i = 0; i < std::size(kFixtureCases); ++i) {
        const FixtureCase& c = kFixtureCases[i];
        SCOPED_TRACE(c.name);
        const VerifyResult& r = results.at(i);
        EXPECT_EQ(FailureName(r.failure), FailureName(c.failure));
        EXPECT_EQ(r.verified, c.failure == VerifyFailure::None);
        if (!r.verified) {
            EXPECT_EQ(r.exitIp, 0xFFFFFFFFu);
            continue;
        }
        EXPECT_EQ(AnonymityName(r.anonymity), AnonymityName(c.anonymity));
        // The judge saw the proxy's own exit, not the proxy's address nor ours.
        EXPECT_EQ(common::FormatDotted(r.exitIp), common::FormatDotted(proxies[i]->exitIp()));
        EXPECT_NE(r.exitIp, proxies[i]->ip());
        EXPECT_GE(r.verifyMs, 0);
    }
}

TEST_F(ProxyCheckTest, HalfSilentBatchEndsWithinOneTimeLimit)
{
    TestProxy working(ProxyBehaviour::Socks5, LoopbackIp(0, 0, 2));
    TestProxy silent(ProxyBehaviour::Silent, LoopbackIp(0, 0, 3));
    const auto own = AskJudge(*m_fetcher, m_options).ownAddress;
    ASSERT_TRUE(own);
    Verifier verifier(*m_fetcher, m_options, *own);
#ifdef _WIN32
    // Under wine a thread of the test proxy's per connection is slow to start on a busy machine:
    // fewer, still far past what one after another could do in the time.
    constexpr int kBatch = 20;
#else
    constexpr int kBatch = 100;
#endif
    const auto started = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
        const TestProxy& proxy = i % 2 == 0 ? working : silent;
        verifier.start(i, ProxyScheme::Socks5, proxy.ip(), proxy.port());
    }
    EXPECT_EQ(verifier.active(), std::size_t(kBatch));
    const auto results = finishAll(verifier, 30s);
    const auto took = Clock::now() - started;
    ASSERT_EQ(results.size(), std::size_t(kBatch));
    int passed = 0, timedOut = 0;
    for (const auto& [tag, r] : results) {
        passed += r.verified && tag % 2 == 0;
        timedOut += r.failure == VerifyFailure::TimedOut && tag % 2 == 1;
    }
    EXPECT_EQ(passed, kBatch / 2);
    EXPECT_EQ(timedOut, kBatch / 2);
    // The silent half one after another would take a limit each.
    EXPECT_LT(took, 3 * m_options.fetch.totalTimeout)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_EQ(verifier.active(), 0u);
}

TEST_F(ProxyCheckTest, CancelAllEndsEveryCheckAtOnce)
{
    TestProxy silent(ProxyBehaviour::Silent, LoopbackIp(0, 0, 2));
    m_options.fetch.connectTimeout = 20000ms;
    m_options.fetch.totalTimeout = 20000ms;
    // The fetcher's event loop holds descriptors of its own from its first transfer on, for as long
    // as it lives: count from after one.
    ASSERT_TRUE(AskJudge(*m_fetcher, m_options).ownAddress);
    const auto baseline = testing_support::CountResources();
    Verifier verifier(*m_fetcher, m_options, "127.0.0.1");
    constexpr int kBatch = 20;
    for (int i = 0; i < kBatch; ++i)
        verifier.start(i, i % 2 ? ProxyScheme::Socks5 : ProxyScheme::Http, silent.ip(), silent.port());
    // Let every one of them connect and wait for its answer.
    for (auto deadline = Clock::now() + 5s; silent.connections() < kBatch && Clock::now() < deadline;)
        EXPECT_TRUE(verifier.poll(20ms).empty());
    ASSERT_EQ(silent.connections(), kBatch);

    const auto cancelled = Clock::now();
    verifier.cancelAll();
    EXPECT_EQ(verifier.active(), std::size_t(kBatch)); // ended, not yet reported
    const auto results = verifier.poll(10s);
    EXPECT_LT(Clock::now() - cancelled, 500ms);
    ASSERT_EQ(results.size(), std::size_t(kBatch));
    for (const auto& [tag, r] : results) {
        EXPECT_FALSE(r.verified);
        EXPECT_EQ(FailureName(r.failure), "cancelled") << tag;
    }
    EXPECT_EQ(verifier.active(), 0u);
    EXPECT_TRUE(verifier.poll(0ms).empty());
    // Their connections are closed, not parked.
    EXPECT_EQ(testing_support::SettledResources(baseline).fds, baseline.fds);
}

TEST_F(ProxyCheckTest, CutsABodyAtTheCap)
{
    TestProxy endless(ProxyBehaviour::EndlessBody, LoopbackIp(0, 0, 2));
    // The judge's answer that the fetcher reads straight, to put the cap right at its end.
    platform::ProxyFetchRequest direct;
    direct.url = m_judge.url();
    m_fetcher->start(direct, m_options.fetch);
    const auto whole = fetchAll(5s);
    ASSERT_EQ(whole.size(), 1u);
    const std::size_t judgeSize = whole.at(0).body.size();
    ASSERT_GT(judgeSize, 0u);

    struct
    {
        std::uint64_t tag;
        bool throughEndless;
        std::size_t cap;
        bool truncated;
        std::size_t kept;
    } const cases[] = {
        { 1, true, 4096, true, 4096 },
        { 2, true, 0, true, 0 },
        { 3, false, judgeSize, false, judgeSize },
        { 4, false, judgeSize - 1, true, judgeSize - 1 },
    };
    for (const auto& c : cases) {
        platform::ProxyFetchRequest request;
        request.tag = c.tag;
        request.url = m_judge.url();
        if (c.throughEndless) {
            request.scheme = ProxyScheme::Http;
            request.proxyIp = endless.ip();
            request.proxyPort = endless.port();
        }
        platform::ProxyFetchOptions fetch = m_options.fetch;
        fetch.maxBodyBytes = c.cap;
        m_fetcher->start(request, fetch);
    }
    const auto results = fetchAll(5s);
    ASSERT_EQ(results.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const auto& r = results.at(c.tag);
        EXPECT_EQ(r.error, FetchError::None) << r.detail;
        EXPECT_EQ(r.httpStatus, 200);
        EXPECT_EQ(r.truncated, c.truncated);
        EXPECT_EQ(r.body.size(), c.kept);
        if (c.throughEndless)
            EXPECT_EQ(r.body, std::string(c.kept, 'x'));
        else
            EXPECT_EQ(r.body, whole.at(0).body.substr(0, c.kept));
        EXPECT_GE(r.connectMs, 0);
        EXPECT_GE(r.firstByteMs, r.connectMs);
    }
}

TEST_F(ProxyCheckTest, AsksAsNorvaneForAFreshCopyAndNothingMore)
{
    TestProxy http(ProxyBehaviour::Http, LoopbackIp(0, 0, 2));
    for (bool proxied : { false, true }) {
        SCOPED_TRACE(proxied ? "through a proxy" : "direct");
        platform::ProxyFetchRequest request;
        request.url = m_judge.url();
        if (proxied) {
            request.scheme = ProxyScheme::Http;
            request.proxyIp = http.ip();
            request.proxyPort = http.port();
        }
        m_fetcher->start(request, m_options.fetch);
        const auto results = fetchAll(5s);
        ASSERT_EQ(results.size(), 1u);
        const auto answer = ParseJudgeAnswer(results.at(0).body);
        ASSERT_TRUE(answer) << results.at(0).detail;
        std::map<std::string, std::string> seen;
        for (const auto& header : answer->headers)
            seen[header.name] = header.value;
        EXPECT_EQ(seen["User-Agent"], "Norvane");
        EXPECT_EQ(seen["Cache-Control"], "no-cache");
        EXPECT_EQ(seen["Pragma"], "no-cache");
        for (const auto& header : answer->headers)
            EXPECT_FALSE(IsProxyHeader(header.name)) << header.name << ": " << header.value;
    }
}

TEST_F(ProxyCheckTest, IgnoresTheEnvironmentsProxies)
{
    testing_support::RefusingPort deadProxy;
    const std::string dead = "http://127.0.0.1:" + std::to_string(deadProxy.port());
    // The opposite of the fixture's environment: a proxy for everything, and the judge's host
    // listed as one to reach without a proxy.
    testing_support::ScopedEnv httpProxy("http_proxy", dead);
    testing_support::ScopedEnv allProxy("ALL_PROXY", dead);
    testing_support::ScopedEnv noProxy("no_proxy", "*");
    TestProxy http(ProxyBehaviour::Http, LoopbackIp(0, 0, 2));

    const auto own = AskJudge(*m_fetcher, m_options).ownAddress;
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, "127.0.0.1");
    Verifier verifier(*m_fetcher, m_options, *own);
    verifier.start(7, ProxyScheme::Http, http.ip(), http.port());
    const auto results = finishAll(verifier, 5s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results.at(7).verified) << FailureName(results.at(7).failure);
    EXPECT_EQ(common::FormatDotted(results.at(7).exitIp), "127.0.0.2");
}

TEST_F(ProxyCheckTest, RejectsAUrlThatIsNotHttp)
{
    for (const char* url : { "https://127.0.0.1/norvane/judge", "ftp://127.0.0.1/", "127.0.0.1/norvane/judge" }) {
        SCOPED_TRACE(url);
        platform::ProxyFetchRequest request;
        request.url = url;
        m_fetcher->start(request, m_options.fetch);
        EXPECT_EQ(m_fetcher->active(), 1u);
        const auto results = m_fetcher->poll(0ms);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].error, FetchError::Other);
        EXPECT_EQ(m_fetcher->active(), 0u);
    }
}

TEST_F(ProxyCheckTest, AskingTheJudgeSaysWhatIsWrongWithIt)
{
    testing_support::RefusingPort down;
    testing_support::AcceptingPort silent; // the kernel accepts; nobody reads or answers
    TestProxy foreign(ProxyBehaviour::OwnPage, LoopbackIp(0, 0, 2)); // a web server's page for any request
    auto at = [](const testing_support::LoopbackServer& s) {
        return "http://127.0.0.1:" + std::to_string(s.port()) + "/norvane/judge";
    };
    auto atPort = [](const testing_support::LoopbackSocket& s) {
        return "http://127.0.0.1:" + std::to_string(s.port()) + "/norvane/judge";
    };
    std::stop_source stopped;
    stopped.request_stop();

    struct
    {
        const char* name;
        std::string url;
        std::stop_token cancel;
        JudgeTrouble trouble;
        std::string detail; // part of the failure's detail
    } const cases[] = {
        { "down", atPort(down), {}, JudgeTrouble::NoAnswer, "" },
        { "silent", atPort(silent), {}, JudgeTrouble::TooSlow, "" },
        { "foreign page", at(foreign), {}, JudgeTrouble::NotAJudge, "not in the judge's form" },
        { "not found", m_judge.url("/elsewhere"), {}, JudgeTrouble::NotAJudge, "answers HTTP 404" },
        { "not http", "https://127.0.0.1/norvane/judge", {}, JudgeTrouble::NoJudgeUrl, "not an http URL" },
        { "cancelled", m_judge.url(), stopped.get_token(), JudgeTrouble::Cancelled, "" },
    };
    m_options.fetch.totalTimeout = 500ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VerifyOptions options = m_options;
        options.judgeUrl = c.url;
        const auto started = Clock::now();
        const JudgeQuestion asked = AskJudge(*m_fetcher, options, c.cancel);
        EXPECT_LT(Clock::now() - started, 4 * m_options.fetch.totalTimeout);
        ASSERT_FALSE(asked.ownAddress);
        EXPECT_EQ(asked.failure.trouble, c.trouble);
        EXPECT_EQ(asked.failure.judgeUrl, c.url);
        EXPECT_NE(asked.failure.detail.find(c.detail), std::string::npos) << asked.failure.detail;
        if (c.trouble == JudgeTrouble::TooSlow) {
            EXPECT_EQ(asked.failure.limitMs, m_options.fetch.totalTimeout.count());
        }
        EXPECT_EQ(m_fetcher->active(), 0u);
    }
}

} // namespace
} // namespace verify
