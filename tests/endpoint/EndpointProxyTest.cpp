// The endpoint over real upstreams: microsocks and tinyproxy from Debian, each started here on
// loopback and connecting onward from an exit address of its own, reached through the proxy
// client; curl as the client, with --socks5-hostname and -x. The target tells which exit a
// request came from.
#include "endpoint/Endpoint.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

#include "endpoint/EndpointSupport.h"
#include "endpoint/Keeper.h"
#include "endpoint/ProxyOpener.h"
#include "endpoint/VerifiedSources.h"
#include "platform/ProxyFetcher.h"
#include "proxy/AsioProxyFetcher.h"
#include "support/LoopbackHttpServer.h"
#include "support/Loopback.h"
#include "support/LoopbackJudge.h"
#include "support/RealProxyServer.h"
#include "support/TempDir.h"
#include "support/TestProxies.h"

using namespace endpoint;
using testing_support::RealProxyServer;
using testing_support::RunningEndpoint;

namespace {

std::unique_ptr<RealProxyServer> microsocks(const std::string& exit)
{
    return std::make_unique<RealProxyServer>("/usr/bin/microsocks",
        std::vector<std::string> { "-i", "127.0.0.1", "-p", "@PORT@", "-b", exit }, "",
        std::map<std::string, std::string> {});
}

std::unique_ptr<RealProxyServer> tinyproxy(const std::string& exit)
{
    return std::make_unique<RealProxyServer>("/usr/bin/tinyproxy", std::vector<std::string> { "-d", "-c", "@CONF@" },
        "tinyproxy.conf", std::map<std::string, std::string> { { "EXIT", exit } });
}

UpstreamProxy upstreamOf(const RealProxyServer& server, feed::ProxyKind kind)
{
    UpstreamProxy p;
    p.kind = kind;
    p.host = "127.0.0.1";
    p.port = server.port();
    return p;
}

struct CurlResult
{
    int exitCode = -1;
    std::string body;
};

CurlResult curl(const std::vector<std::string>& args)
{
    std::string command = "curl -sS --max-time 10";
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " 2>&1";
    CurlResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.body.append(chunk, n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

EndpointOptions allowPrivate()
{
    EndpointOptions options;
    options.allowPrivate = true;
    options.connectTimeout = std::chrono::milliseconds(2000);
    return options;
}

class EndpointProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/curl", X_OK) != 0)
            GTEST_SKIP() << "curl is not installed";
        // The target answers with the address the request came from: the upstream's exit.
        m_web.server().Get("/exit", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.remote_addr, "text/plain");
        });
        m_web.start();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_web.port()) + "/exit"; }

    // One request through the endpoint, by SOCKS5 (a name to resolve there) or HTTP.
    CurlResult through(std::uint16_t port, bool socks, const std::string& user = {})
    {
        std::vector<std::string> args;
        if (socks)
            args = { "--socks5-hostname", "127.0.0.1:" + std::to_string(port) };
        else
            args = { "-x", "http://127.0.0.1:" + std::to_string(port) };
        if (!user.empty())
            args.insert(args.end(), { "--proxy-user", user });
        args.push_back(url());
        return curl(args);
    }

    testing_support::LoopbackHttpServer m_web;
};

#define REQUIRE_RUNNING(server)                                                                                   \
    do {                                                                                                           \
        if (!(server)->failure().empty())                                                                          \
            GTEST_SKIP() << (server)->failure();                                                                   \
    } while (0)

} // namespace

TEST_F(EndpointProxyTest, CurlGoesThroughEveryKindOfUpstream)
{
    auto socksA = microsocks("127.0.0.2");
    auto socksB = microsocks("127.0.0.3");
    auto http = tinyproxy("127.0.0.4");
    REQUIRE_RUNNING(socksA);
    REQUIRE_RUNNING(socksB);
    REQUIRE_RUNNING(http);
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstreamOf(*socksA, feed::ProxyKind::Socks5), upstreamOf(*socksB, feed::ProxyKind::Socks5),
        upstreamOf(*http, feed::ProxyKind::Http) });
    RunningEndpoint running(allowPrivate(), set, ProxyOpener());

    std::set<std::string> exits;
    for (int i = 0; i < 6; ++i) {
        for (bool socks : { true, false }) {
            SCOPED_TRACE(std::string(socks ? "socks5h " : "http ") + std::to_string(i));
            const auto result = through(running.port(), socks);
            ASSERT_EQ(result.exitCode, 0) << result.body;
            exits.insert(result.body);
        }
    }
    // Round-robin really rotates: every upstream's exit was seen, and never our own address.
    EXPECT_EQ(exits, (std::set<std::string> { "127.0.0.2", "127.0.0.3", "127.0.0.4" }));
}

TEST_F(EndpointProxyTest, HostileUpstreamsAreTriedPastAndBenched)
{
    using testing_support::LoopbackIp;
    using testing_support::ProxyBehaviour;
    using testing_support::TestProxy;
    // Each hostile one has a good one after it in the round, so no client needs a fourth try.
    struct Hostile
    {
        ProxyBehaviour behaviour;
        feed::ProxyKind kind;
    } hostile[] = {
        { ProxyBehaviour::Garbage, feed::ProxyKind::Socks5 },
        { ProxyBehaviour::Garbage, feed::ProxyKind::Http },
        { ProxyBehaviour::Silent, feed::ProxyKind::Http },
        { ProxyBehaviour::Socks5Password, feed::ProxyKind::Socks5 },
        { ProxyBehaviour::HttpPassword, feed::ProxyKind::Http },
    };
    std::vector<std::unique_ptr<RealProxyServer>> good;
    std::vector<std::unique_ptr<TestProxy>> bad;
    testing_support::RefusingPort refusing;
    UpstreamSet set(Strategy::RoundRobin, 1);
    std::set<std::string> goodExits, badAddresses;
    const auto addGood = [&](std::uint8_t exit) {
        good.push_back(microsocks("127.0.0." + std::to_string(exit)));
        goodExits.insert("127.0.0." + std::to_string(exit));
        return good.back()->failure().empty();
    };
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        bad.push_back(std::make_unique<TestProxy>(hostile[i].behaviour, LoopbackIp(0, 0, 99)));
        UpstreamProxy p;
        p.kind = hostile[i].kind;
        p.host = "127.0.0.1";
        p.port = bad.back()->port();
        badAddresses.insert("127.0.0.1:" + std::to_string(p.port));
        if (!addGood(static_cast<std::uint8_t>(2 + i)))
            GTEST_SKIP() << good.back()->failure();
        set.add({ p, upstreamOf(*good.back(), feed::ProxyKind::Socks5) });
    }
    UpstreamProxy refused;
    refused.host = "127.0.0.1";
    refused.port = refusing.port();
    badAddresses.insert("127.0.0.1:" + std::to_string(refused.port));
    if (!addGood(9))
        GTEST_SKIP() << good.back()->failure();
    set.add({ refused, upstreamOf(*good.back(), feed::ProxyKind::Socks5) });

    auto options = allowPrivate();
    options.connectTimeout = std::chrono::milliseconds(300); // the silent one's cost
    RunningEndpoint running(options, set, ProxyOpener());
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        const auto result = through(running.port(), i % 2 == 0);
        ASSERT_EQ(result.exitCode, 0) << result.body;
        EXPECT_TRUE(goodExits.contains(result.body)) << result.body;
    }
    const auto status = nlohmann::json::parse(running.get().statusJson());
    EXPECT_EQ(status["failures"], 0);
    for (const auto& upstream : status["upstreams"]) {
        const std::string address = upstream["address"];
        SCOPED_TRACE(address);
        EXPECT_EQ(upstream["state"], badAddresses.contains(address) ? "benched" : "active");
    }
    EXPECT_EQ(set.activeCount(), good.size());
}

TEST_F(EndpointProxyTest, AnUpstreamKilledMidRunCostsNoRequest)
{
    std::vector<std::unique_ptr<RealProxyServer>> upstreams;
    UpstreamSet set(Strategy::RoundRobin, 1);
    for (const char* exit : { "127.0.0.2", "127.0.0.3", "127.0.0.4" }) {
        upstreams.push_back(microsocks(exit));
        REQUIRE_RUNNING(upstreams.back());
        set.add({ upstreamOf(*upstreams.back(), feed::ProxyKind::Socks5) });
    }
    RunningEndpoint running(allowPrivate(), set, ProxyOpener());
    std::set<std::string> exitsAfter;
    for (int i = 0; i < 30; ++i) {
        if (i == 8)
            upstreams[0].reset(); // killed between two requests
        if (i == 18)
            upstreams[1].reset();
        SCOPED_TRACE(i);
        const auto result = through(running.port(), i % 2 == 0);
        ASSERT_EQ(result.exitCode, 0) << result.body;
        if (i >= 20)
            exitsAfter.insert(result.body);
    }
    EXPECT_EQ(exitsAfter, (std::set<std::string> { "127.0.0.4" }));
    EXPECT_EQ(set.activeCount(), 1u);
    const auto status = nlohmann::json::parse(running.get().statusJson());
    EXPECT_EQ(status["failures"], 0);
    EXPECT_EQ(status["upstreams"][0]["state"], "benched");
}

TEST_F(EndpointProxyTest, SessionsStickAndRotateOtherwise)
{
    std::vector<std::unique_ptr<RealProxyServer>> upstreams;
    UpstreamSet set(Strategy::RoundRobin, 1);
    for (const char* exit : { "127.0.0.2", "127.0.0.3", "127.0.0.4" }) {
        upstreams.push_back(microsocks(exit));
        REQUIRE_RUNNING(upstreams.back());
        set.add({ upstreamOf(*upstreams.back(), feed::ProxyKind::Socks5) });
    }
    RunningEndpoint running(allowPrivate(), set, ProxyOpener());
    std::map<std::string, std::set<std::string>> seen;
    for (int i = 0; i < 6; ++i) {
        for (const std::string session : { "one", "two" }) {
            const auto result = through(running.port(), i % 2 == 0, "session-" + session + ":x");
            ASSERT_EQ(result.exitCode, 0) << result.body;
            seen[session].insert(result.body);
        }
        seen["none"].insert(through(running.port(), true).body);
    }
    EXPECT_EQ(seen["one"].size(), 1u);
    EXPECT_EQ(seen["two"].size(), 1u);
    EXPECT_GT(seen["none"].size(), 1u);

    // The session's upstream dies: it moves to another one and stays there.
    const std::string before = *seen["one"].begin();
    upstreams[static_cast<std::size_t>(before.back() - '2')].reset(); // exits .2, .3, .4 in order
    std::set<std::string> after;
    for (int i = 0; i < 4; ++i) {
        const auto result = through(running.port(), true, "session-one:x");
        ASSERT_EQ(result.exitCode, 0) << result.body;
        after.insert(result.body);
    }
    EXPECT_EQ(after.size(), 1u);
    EXPECT_NE(*after.begin(), before);
}

TEST_F(EndpointProxyTest, TheKeeperRefillsFromTheListDownToItsLast)
{
    auto fetcher = proxy::MakeProxyFetcher();
    if (!fetcher)
        GTEST_SKIP() << "no proxy fetcher in this build";
    testing_support::LoopbackJudge judge;
    testing_support::TempDir dir;
    auto first = microsocks("127.0.0.2");
    auto second = microsocks("127.0.0.3");
    auto later = tinyproxy("127.0.0.4");
    REQUIRE_RUNNING(first);
    REQUIRE_RUNNING(second);
    REQUIRE_RUNNING(later);
    const auto line = [](const RealProxyServer& s, const char* scheme) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(s.port()) + "\n";
    };
    dir.write("list.txt", line(*first, "socks5") + line(*second, "socks5"));

    CheckSettings checks;
    checks.fetcher = fetcher.get();
    checks.verify.judgeUrl = judge.url();
    checks.verify.tunnel = true;
    checks.window.connectLimit = std::chrono::milliseconds(2000);
    const auto own = verify::AskJudge(*fetcher, checks.verify).ownAddress;
    ASSERT_TRUE(own);
    checks.ownAddress = *own;
    ListSource source(dir.file("list.txt"), feed::ProxyKind::Http, std::nullopt, checks);
    UpstreamSet set(Strategy::RoundRobin, 1);
    KeeperOptions keep;
    keep.minimum = 2;
    keep.tick = std::chrono::milliseconds(50);
    keep.refillPause = std::chrono::milliseconds(50);
    Keeper keeper(set, source, keep, {});
    ASSERT_EQ(*keeper.fill(), 2u);
    keeper.start();
    RunningEndpoint running(allowPrivate(), set, ProxyOpener());

    std::set<std::string> exits;
    for (int i = 0; i < 40; ++i) {
        if (i == 5) {
            // A new proxy joins the list, then one of the two dies: the set falls below the
            // minimum and the refill brings the new one.
            dir.write("list.txt", line(*first, "socks5") + line(*second, "socks5") + line(*later, "http"));
            first.reset();
        }
        SCOPED_TRACE(i);
        const auto result = through(running.port(), i % 2 == 1);
        ASSERT_EQ(result.exitCode, 0) << result.body;
        if (i >= 30)
            exits.insert(result.body);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(exits, (std::set<std::string> { "127.0.0.3", "127.0.0.4" }));
}
