#include "cli/CliTestSupport.h"

#include "common/Ipv4.h"
#include "support/HttpTestClient.h"
#include "support/LoopbackHttpServer.h"
#include "support/Loopback.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestProxies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

namespace {

using testing_support::LoopbackIp;
using testing_support::ProxyBehaviour;
using testing_support::runCli;

struct Got
{
    unsigned status = 0;
    std::string body;
    std::string etag;
};

Got get(int port, const std::string& path, const std::string& ifNoneMatch = {})
{
    testing_support::HttpTestClient client;
    Got got;
    if (!client.connect(static_cast<std::uint16_t>(port)))
        return got;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!ifNoneMatch.empty())
        request += "If-None-Match: " + ifNoneMatch + "\r\n";
    const auto answer = client.exchange(request + "\r\n");
    if (!answer)
        return got;
    got.status = answer->result_int();
    got.body = answer->body();
    got.etag = std::string((*answer)[boost::beast::http::field::etag]);
    return got;
}

TEST(PoolServeCli, PublishesWhatWorksNowAndDropsWhatStopped)
{
    testing_support::NoProxyEnvironment noProxy;
    testing_support::TempDir dir;
    // feed fetch saves the settings, judge-key line included, where it runs: not beside other tests.
    testing_support::ScopedCurrentDir cwd(dir.path());
    std::vector<std::unique_ptr<testing_support::TestProxy>> proxies;
    std::string list;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        proxies.push_back(std::make_unique<testing_support::TestProxy>(
            i == 3 ? ProxyBehaviour::Http : ProxyBehaviour::Socks5, LoopbackIp(0, 95, i), LoopbackIp(0, 94, i)));
        list += std::string(i == 3 ? "http" : "socks5") + "://" + common::FormatDotted(proxies.back()->ip()) + ':'
            + std::to_string(proxies.back()->port()) + '\n';
    }
    testing_support::RefusingPort refusing(LoopbackIp(0, 94, 9));
    list += common::FormatDotted(refusing.ip()) + ':' + std::to_string(refusing.port()) + '\n';
    dir.write("list.txt", list);
    dir.write("info.json", R"({"version": 321, "news": ["fresh from the pool"]})");
    const std::string pool = dir.file("p.pool");
    ASSERT_EQ(runCli({ "pool", "add", "--pool", pool, dir.file("list.txt") }).code, 0);

    testing_support::ChildProcess serve({ NORVANE_CLI_PATH, "serve", "--port", "0", "--pool", pool, "--recheck", "1s",
        "--timeout", "500", "--feed-info", dir.file("info.json") });
    const auto banner = serve.readLine();
    ASSERT_TRUE(banner);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*banner, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) << *banner;
    const int port = std::stoi(m[1]);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // Polls the working list until it holds n proxies.
    const auto waitFor = [&](std::size_t n) {
        nlohmann::json rows;
        for (int i = 0; i < 100; ++i) {
            const auto got = get(port, "/norvane/proxies.json");
            rows = nlohmann::json::parse(got.body, nullptr, false);
            if (rows.is_array() && rows.size() == n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return rows;
    };
    const nlohmann::json first = waitFor(3);
    ASSERT_EQ(first.size(), 3u) << first.dump();
    EXPECT_EQ(get(port, "/norvane/proxies.json?kind=socks5&limit=1").body.find("\"socks5\""),
        get(port, "/norvane/proxies.json?kind=socks5&limit=1").body.rfind("\"socks5\""));
    const auto text = get(port, "/norvane/proxies.txt?kind=http");
    EXPECT_EQ(text.body, common::FormatDotted(proxies[2]->ip()) + ':' + std::to_string(proxies[2]->port()) + '\n');
    EXPECT_EQ(get(port, "/norvane/proxies.json?kind=socks6").status, 400);

    // The feed a read takes: the pool's working proxies, the description's version and news.
    auto fetched = runCli({ "feed", "fetch", base + "/norvane/norvane.rar" });
    ASSERT_EQ(fetched.code, 0) << fetched.err;
    const auto feed = nlohmann::json::parse(fetched.out);
    EXPECT_EQ(feed["version"], 321);
    EXPECT_EQ(feed["socks5"].size(), 2u);
    EXPECT_EQ(feed["http"].size(), 1u);
    EXPECT_EQ(feed["news"][0], "fresh from the pool");

    // Its ETag names its content: a GET with it is answered 304.
    const auto withTag = get(port, "/norvane/norvane.rar");
    const std::string etag = withTag.etag;
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(get(port, "/norvane/norvane.rar", etag).status, 304);

    const auto metrics = get(port, "/metrics");
    EXPECT_NE(metrics.body.find("norvane_pool_proxies{state=\"working\"} 3"), std::string::npos) << metrics.body;
    EXPECT_NE(metrics.body.find("norvane_pool_checks_total{kind=\"socks5\"}"), std::string::npos);
    EXPECT_NE(metrics.body.find("norvane_pool_last_pass_age_seconds "), std::string::npos);

    // A proxy that stops is out of the list and the feed after its next check.
    proxies[0].reset();
    const nlohmann::json after = waitFor(2);
    ASSERT_EQ(after.size(), 2u) << after.dump();
    std::string newTag;
    for (int i = 0; i < 50 && (newTag.empty() || newTag == etag); ++i) {
        newTag = get(port, "/norvane/norvane.rar").etag;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(newTag, etag);
    auto refetched = runCli({ "feed", "fetch", base + "/norvane/norvane.rar" });
    ASSERT_EQ(refetched.code, 0);
    EXPECT_EQ(nlohmann::json::parse(refetched.out)["socks5"].size(), 1u);
    EXPECT_EQ(serve.stop(SIGTERM), 0);

    auto history = runCli({ "pool", "list", "--pool", pool, "--all", "--json", "--kind", "socks5" });
    ASSERT_EQ(history.code, 0);
    std::size_t failing = 0;
    for (const auto& row : nlohmann::json::parse(history.out))
        failing += row["state"] == "failing" && row["passes"].get<int>() >= 1 ? 1 : 0;
    EXPECT_EQ(failing, 1u);
}

// From an empty directory: two list URLs added, the publisher started on the pool, and a verified
// read of its feed lists what is alive now; proxies that stop leave the next feed, and the pool
// keeps their histories.
TEST(PoolServeCli, AReadOfThePoolsFeedListsWhatIsAliveNow)
{
    testing_support::NoProxyEnvironment noProxy;
    testing_support::TempDir dir;
    testing_support::ScopedCurrentDir cwd(dir.path());

    // Two lists: socks5 and http proxies in each, and a closed port in the second.
    std::vector<std::unique_ptr<testing_support::TestProxy>> proxies;
    std::string lists[2];
    const auto entry = [](std::uint8_t i) { return LoopbackIp(0, 97, i); };
    for (std::uint8_t i = 1; i <= 5; ++i) {
        const bool http = i == 3 || i == 5;
        proxies.push_back(std::make_unique<testing_support::TestProxy>(
            http ? ProxyBehaviour::Http : ProxyBehaviour::Socks5, LoopbackIp(0, 96, i), entry(i)));
        lists[i <= 3 ? 0 : 1] += std::string(http ? "http" : "socks5") + "://" + common::FormatDotted(entry(i)) + ':'
            + std::to_string(proxies.back()->port()) + '\n';
    }
    testing_support::RefusingPort refusing(entry(9));
    lists[1] += common::FormatDotted(refusing.ip()) + ':' + std::to_string(refusing.port()) + "\n";
    testing_support::LoopbackHttpServer servers[2];
    std::vector<std::string> urls;
    for (int i = 0; i < 2; ++i) {
        servers[i].server().Get("/list.txt", [&lists, i](const httplib::Request&, httplib::Response& res) {
            res.set_content(lists[i], "text/plain");
        });
        servers[i].start();
        urls.push_back("http://127.0.0.1:" + std::to_string(servers[i].port()) + "/list.txt");
    }

    ASSERT_TRUE(std::filesystem::is_empty(dir.path()));
    auto added = runCli({ "pool", "add", urls[0], urls[1] });
    ASSERT_EQ(added.code, 0) << added.err;
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "Norvane.pool"));

    testing_support::ChildProcess serve(
        { NORVANE_CLI_PATH, "serve", "--port", "0", "--pool", "Norvane.pool", "--recheck", "1s", "--timeout", "500",
          "--drop-after", "100" });
    const auto banner = serve.readLine();
    ASSERT_TRUE(banner);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*banner, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) << *banner;
    const int port = std::stoi(m[1]);
    const std::string feedUrl = "http://127.0.0.1:" + std::to_string(port) + "/norvane/norvane.rar";

    // What a verified read of the publisher's feed keeps, by kind; its settings name the feed and
    // leave the judge to the publisher beside it.
    const auto readAlive = [&]() {
        dir.write("settings.txt", feedUrl + "\r\nforum\r\nhome");
        EXPECT_EQ(runCli({ "lzw", "pack", dir.file("settings.txt"), dir.file("Norvane.dat") }).code, 0);
        std::set<std::string> alive;
        for (const char* kind : { "socks5", "http" }) {
            auto read = runCli({ "read", "--verify", "--json", "--kind", kind, "--timeout", "1000" });
            EXPECT_EQ(read.code, 0) << read.err;
            for (const auto& row : nlohmann::json::parse(read.out, nullptr, false))
                if (row["verified"] == true)
                    alive.insert(row["ip"].get<std::string>());
        }
        return alive;
    };
    // The addresses the feed itself holds: a read draws from these alone.
    const auto inFeed = [&]() {
        std::set<std::string> held;
        auto fetched = runCli({ "feed", "fetch", feedUrl });
        EXPECT_EQ(fetched.code, 0) << fetched.err;
        const auto feed = nlohmann::json::parse(fetched.out, nullptr, false);
        for (const char* kind : { "socks5", "http" })
            for (const auto& address : feed[kind])
                held.insert(address.get<std::string>().substr(0, address.get<std::string>().find(':')));
        return held;
    };
    const auto addresses = [&](std::initializer_list<std::uint8_t> ids) {
        std::set<std::string> set;
        for (const std::uint8_t i : ids)
            set.insert(common::FormatDotted(entry(i)));
        return set;
    };
    // Waits for the pool's working list to hold n proxies, then for the feed to follow.
    const auto waitForWorking = [&](std::size_t n) {
        for (int i = 0; i < 100; ++i) {
            const auto rows = nlohmann::json::parse(get(port, "/norvane/proxies.json").body, nullptr, false);
            if (rows.is_array() && rows.size() == n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    ASSERT_TRUE(waitForWorking(5));
    EXPECT_EQ(inFeed(), addresses({ 1, 2, 3, 4, 5 }));
    EXPECT_EQ(readAlive(), addresses({ 1, 2, 3, 4, 5 }));

    const std::string before = get(port, "/norvane/norvane.rar").etag;
    proxies[1].reset();
    proxies[4].reset();
    ASSERT_TRUE(waitForWorking(3));
    // The feed is rebuilt after the pass that wrote the list.
    for (int i = 0; i < 50 && get(port, "/norvane/norvane.rar").etag == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(inFeed(), addresses({ 1, 3, 4 }));
    EXPECT_EQ(readAlive(), addresses({ 1, 3, 4 }));
    EXPECT_EQ(serve.stop(SIGTERM), 0);

    // Their histories: the stopped ones passed, then failed.
    auto history = runCli({ "pool", "list", "--all", "--json" });
    ASSERT_EQ(history.code, 0) << history.err;
    const auto rows = nlohmann::json::parse(history.out);
    ASSERT_EQ(rows.size(), 6u) << rows.dump(1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dump());
        const std::string ip = row["ip"];
        EXPECT_GE(row["checks"].get<int>(), 1);
        EXPECT_EQ(row["firstSeen"].get<std::string>().size(), 20u);
        if (ip == common::FormatDotted(entry(9))) {
            EXPECT_EQ(row["passes"], 0);
            EXPECT_TRUE(row["lastPassed"].is_null());
        } else if (ip == common::FormatDotted(entry(2)) || ip == common::FormatDotted(entry(5))) {
            EXPECT_GE(row["passes"].get<int>(), 1);
            EXPECT_GT(row["checks"], row["passes"]);
            EXPECT_EQ(row["state"], "failing");
            EXPECT_FALSE(row["lastFailure"].is_null());
        } else {
            EXPECT_EQ(row["passes"], row["checks"]);
            EXPECT_TRUE(row["lastFailure"].is_null());
            EXPECT_EQ(row["exitIp"].get<std::string>().rfind("127.0.96.", 0), 0u);
        }
        const bool first = addresses({ 1, 2, 3 }).contains(ip);
        EXPECT_EQ(row["source"], urls[first ? 0 : 1]);
    }
}

// A feed has no room for credentials: a proxy that wants them is of no use to its readers (and
// is someone's own), and the same address under two users would be listed twice.
TEST(PoolServeCli, TheFeedLeavesOutProxiesThatWantCredentials)
{
    testing_support::NoProxyEnvironment noProxy;
    testing_support::TempDir dir;
    testing_support::ScopedCurrentDir cwd(dir.path());
    testing_support::TestProxy open(ProxyBehaviour::Socks5, LoopbackIp(0, 93, 1), LoopbackIp(0, 93, 2));
    testing_support::TestProxy own(ProxyBehaviour::Socks5, LoopbackIp(0, 93, 3), LoopbackIp(0, 93, 4));
    const std::string openAt = common::FormatDotted(open.ip()) + ':' + std::to_string(open.port());
    const std::string ownAt = common::FormatDotted(own.ip()) + ':' + std::to_string(own.port());
    dir.write("list.txt", "socks5://" + openAt + "\nsocks5://alice:pw1@" + ownAt + "\nsocks5://bob:pw2@" + ownAt + '\n');
    const std::string pool = dir.file("p.pool");
    ASSERT_EQ(runCli({ "pool", "add", "--pool", pool, dir.file("list.txt") }).code, 0);
    auto once = runCli({ "pool", "once", "--pool", pool, "--connect-only", "--timeout", "500" });
    ASSERT_EQ(once.code, 0) << once.err;
    auto working = runCli({ "pool", "list", "--pool", pool, "--json" });
    ASSERT_EQ(nlohmann::json::parse(working.out).size(), 3u) << working.out;

    testing_support::ChildProcess serve({ NORVANE_CLI_PATH, "serve", "--port", "0", "--pool", pool });
    const auto banner = serve.readLine();
    ASSERT_TRUE(banner);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*banner, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) << *banner;
    auto fetched = runCli({ "feed", "fetch", "http://127.0.0.1:" + m[1].str() + "/norvane/norvane.rar" });
    ASSERT_EQ(fetched.code, 0) << fetched.err;
    EXPECT_EQ(nlohmann::json::parse(fetched.out)["socks5"], nlohmann::json::array({ openAt })) << fetched.out;
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// Its own judge answers IPv4 clients only, so a pool behind an IPv6 address could never check.
TEST(PoolServeCli, RefusesAnIpv6AddressWithoutAPublicUrl)
{
    testing_support::TempDir dir;
    auto r = runCli({ "serve", "--pool", dir.file("p.pool"), "--bind", "::1", "--port", "0" });
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("answers IPv4 clients only"), std::string::npos) << r.err;
}

} // namespace
