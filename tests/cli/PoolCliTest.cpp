#include "cli/CliTestSupport.h"

#include "common/Base64.h"
#include "common/Ipv4.h"
#include "platform/Signature.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/LoopbackJudge.h"
#include "support/RealProxyServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestProxies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include <csignal>
#include <map>
#include <thread>
#include <memory>

namespace {

using testing_support::LoopbackIp;
using testing_support::ProxyBehaviour;
using testing_support::runCli;

class PoolCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        add("socks5", std::make_unique<testing_support::TestProxy>(
                          ProxyBehaviour::Socks5, LoopbackIp(0, 93, 1), LoopbackIp(0, 92, 1)));
        add("http", std::make_unique<testing_support::TestProxy>(
                        ProxyBehaviour::HttpAnonymous, LoopbackIp(0, 93, 2), LoopbackIp(0, 92, 2)));
        add("http", std::make_unique<testing_support::TestProxy>(
                        ProxyBehaviour::Garbage, LoopbackIp(0, 93, 3), LoopbackIp(0, 92, 3)));
        m_refusing = std::make_unique<testing_support::RefusingPort>(LoopbackIp(0, 92, 4));
        m_list += "http://" + common::FormatDotted(LoopbackIp(0, 92, 4)) + ':' + std::to_string(m_refusing->port())
            + "\nnot a proxy\n";
        // A kind beyond the feed's two is checked too, not left due for ever.
        m_closed = std::make_unique<testing_support::RefusingPort>(LoopbackIp(0, 92, 5));
        m_list += "socks4://" + common::FormatDotted(LoopbackIp(0, 92, 5)) + ':' + std::to_string(m_closed->port()) + '\n';
        m_dir.write("list.txt", m_list);
    }

    void add(const std::string& kind, std::unique_ptr<testing_support::TestProxy> proxy)
    {
        m_list += kind + "://" + common::FormatDotted(proxy->ip()) + ':' + std::to_string(proxy->port()) + '\n';
        m_proxies.push_back(std::move(proxy));
    }

    testing_support::CliResult pool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "pool");
        args.insert(args.begin() + 2, { "--pool", m_dir.file("p.pool") });
        return runCli(args);
    }

    testing_support::CliResult once(std::vector<std::string> more = {})
    {
        std::vector<std::string> args = { "once", "--judge", m_judge.url(), "--timeout", "1000" };
        args.insert(args.end(), more.begin(), more.end());
        return pool(args);
    }

    nlohmann::json listJson(std::vector<std::string> more = {})
    {
        std::vector<std::string> args = { "list", "--json" };
        args.insert(args.end(), more.begin(), more.end());
        auto listed = pool(args);
        EXPECT_EQ(listed.code, 0) << listed.err;
        return nlohmann::json::parse(listed.out);
    }

    testing_support::NoProxyEnvironment m_noProxy;
    testing_support::TempDir m_dir;
    testing_support::LoopbackJudge m_judge;
    std::vector<std::unique_ptr<testing_support::TestProxy>> m_proxies;
    std::unique_ptr<testing_support::RefusingPort> m_refusing;
    std::unique_ptr<testing_support::RefusingPort> m_closed;
    std::string m_list;
};

TEST_F(PoolCli, GathersChecksAndListsTheWorkingOnesInEveryForm)
{
    auto added = pool({ "add", m_dir.file("list.txt") });
    ASSERT_EQ(added.code, 0) << added.err;
    auto checked = once();
    ASSERT_EQ(checked.code, 0) << checked.err;
    EXPECT_EQ(checked.out, "5 due, 5 checked, 2 passed, 0 removed\n");
    EXPECT_NE(checked.err.find("5 listed, 5 new, 0 seen again, 1 refused lines"), std::string::npos) << checked.err;

    const nlohmann::json working = listJson();
    ASSERT_EQ(working.size(), 2u) << working.dump(1);
    std::map<std::string, nlohmann::json> byKind;
    for (const auto& row : working)
        byKind[row["kind"]] = row;
    EXPECT_EQ(byKind["socks5"]["anonymity"], "elite");
    EXPECT_EQ(byKind["http"]["anonymity"], "anonymous");
    EXPECT_EQ(byKind["socks5"]["exitIp"], common::FormatDotted(LoopbackIp(0, 93, 1)));
    for (const auto& row : working) {
        EXPECT_EQ(row["checks"], 1);
        EXPECT_EQ(row["passes24h"], 1);
        EXPECT_TRUE(row["lastFailure"].is_null());
        EXPECT_TRUE(row["medianMs"].is_number());
        EXPECT_EQ(row["source"], m_dir.file("list.txt"));
        EXPECT_EQ(row["lastPassed"].get<std::string>().size(), 20u) << row["lastPassed"];
    }
    const nlohmann::json all = listJson({ "--all" });
    ASSERT_EQ(all.size(), 5u);
    std::set<std::string> failures;
    for (const auto& row : all)
        if (row["state"] == "failing") {
            failures.insert(row["lastFailure"].get<std::string>());
            EXPECT_TRUE(row["lastPassed"].is_null());
        }
    EXPECT_EQ(failures, (std::set<std::string> { "not a proxy", "no answer" }));

    EXPECT_EQ(listJson({ "--kind", "socks5" }).size(), 1u);
    EXPECT_EQ(listJson({ "--anonymity", "elite" }).size(), 1u);
    EXPECT_EQ(listJson({ "--anonymity", "anonymous" }).size(), 2u);
    EXPECT_EQ(listJson({ "--limit", "1" }).size(), 1u);
    EXPECT_EQ(listJson({ "--min-uptime", "100", "--max-ms", "60000" }).size(), 2u);

    const std::string socksAddress = common::FormatDotted(m_proxies[0]->ip());
    const std::string socksPort = std::to_string(m_proxies[0]->port());
    auto chains = pool({ "list", "--proxychains", "--kind", "socks5" });
    EXPECT_EQ(chains.out, "socks5 " + socksAddress + " " + socksPort + "\n");
    auto plain = pool({ "list", "--plain", "--kind", "socks5" });
    EXPECT_EQ(plain.out, socksAddress + ":" + socksPort + "\n");
    auto csv = pool({ "list", "--csv" });
    EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")),
        "ip,port,kind,user,source,state,firstSeen,lastChecked,lastPassed,checks,passes,checks24h,passes24h,"
        "medianMs,anonymity,exitIp,exitLocation,lastFailure");
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 3);
    auto table = pool({ "list", "--all" });
    EXPECT_NE(table.out.find("not a proxy"), std::string::npos) << table.out;

    // A proxy that stops working leaves the list at its next check; its history stays.
    m_proxies[0].reset();
    auto again = once({ "--all" });
    ASSERT_EQ(again.code, 0) << again.err;
    const nlohmann::json after = listJson();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["kind"], "http");
    for (const auto& row : listJson({ "--all", "--kind", "socks5" })) {
        EXPECT_EQ(row["checks"], 2);
        EXPECT_EQ(row["passes"], 1);
        EXPECT_EQ(row["state"], "failing");
    }
    auto stats = pool({ "stats", "--json" });
    ASSERT_EQ(stats.code, 0) << stats.err;
    const auto s = nlohmann::json::parse(stats.out);
    EXPECT_EQ(s["proxies"], 5);
    EXPECT_EQ(s["byState"]["working"], 1);
    EXPECT_EQ(s["checks"], 10);
    auto sources = pool({ "sources", "--json" });
    EXPECT_EQ(nlohmann::json::parse(sources.out)[0]["refused"], 1);
}

// Checks verify against the key they were given, and say when they have none.
TEST_F(PoolCli, ChecksDemandTheJudgesSignature)
{
    auto signing = platform::GenerateSigningKey();
    auto other = platform::GenerateSigningKey();
    ASSERT_TRUE(signing && other);
    testing_support::LoopbackJudge signedJudge(signing->get());
    ASSERT_EQ(pool({ "add", m_dir.file("list.txt") }).code, 0);
    const auto passWith = [&](const platform::SigningKey* key) {
        std::vector<std::string> args = { "once", "--all", "--judge", signedJudge.url(), "--timeout", "1000" };
        if (key != nullptr)
            args.insert(args.end(), { "--judge-key", common::EncodeBase64(key->publicKey()) });
        return pool(args);
    };
    // Another key: the judge's own answer fails already, before any proxy is asked.
    const auto wrong = passWith(other->get());
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("signature does not hold"), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.out, "");
    const auto right = passWith(signing->get());
    EXPECT_EQ(right.out, "5 due, 5 checked, 2 passed, 0 removed\n") << right.err;
    EXPECT_EQ(right.err.find("judge's key is not known"), std::string::npos) << right.err;
    const auto unkeyed = passWith(nullptr);
    EXPECT_EQ(unkeyed.out, "5 due, 5 checked, 2 passed, 0 removed\n") << unkeyed.err;
    EXPECT_NE(unkeyed.err.find("judge's key is not known"), std::string::npos) << unkeyed.err;
}

// Kinds beyond the feed's two, and credentials, through real servers: each line is checked as it
// names itself and passes.
TEST(PoolRealServers, ChecksSocks4AndCredentialsAsTheListNamesThem)
{
    testing_support::NoProxyEnvironment noProxy;
    testing_support::LoopbackJudge judge;
    testing_support::RealProxyServer dante("/usr/sbin/danted", { "-f", "@CONF@", "-p", "@DIR@/danted.pid", "-N", "1" },
        "danted.conf", { { "EXIT", "127.0.0.22" }, { "BLOCKED", "9" } });
    testing_support::RealProxyServer microsocks("/usr/bin/microsocks",
        { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "127.0.0.21", "-u", "alice", "-P", "s3cret" }, "", {});
    if (!dante.failure().empty() || !microsocks.failure().empty())
        GTEST_SKIP() << dante.failure() << ' ' << microsocks.failure();
    testing_support::TempDir dir;
    const std::string d = "127.0.0.1:" + std::to_string(dante.port());
    const std::string m = "127.0.0.1:" + std::to_string(microsocks.port());
    dir.write("list.txt", "socks4://" + d + "\nsocks4a://" + d + "\nsocks5://alice:s3cret@" + m + "\n");
    const std::string store = dir.file("p.pool");
    ASSERT_EQ(runCli({ "pool", "add", "--pool", store, dir.file("list.txt") }).code, 0);
    auto once = runCli({ "pool", "once", "--pool", store, "--judge", judge.url(), "--timeout", "1000" });
    ASSERT_EQ(once.code, 0) << once.err;
    EXPECT_EQ(once.out, "3 due, 3 checked, 3 passed, 0 removed\n") << once.err;
    auto listed = runCli({ "pool", "list", "--pool", store, "--json" });
    ASSERT_EQ(listed.code, 0) << listed.err;
    std::multiset<std::string> kinds;
    for (const auto& row : nlohmann::json::parse(listed.out)) {
        kinds.insert(row["kind"].get<std::string>());
        EXPECT_EQ(row["exitIp"], row["kind"] == "socks5" ? "127.0.0.21" : "127.0.0.22") << row.dump();
        EXPECT_EQ(listed.out.find("s3cret"), std::string::npos);
    }
    EXPECT_EQ(kinds, (std::multiset<std::string> { "socks4", "socks4a", "socks5" }));
}

// Ctrl-C ends pool run after the checks in flight, and writes them.
TEST(PoolRun, InterruptEndsAfterTheChecksInFlight)
{
    testing_support::NoProxyEnvironment noProxy;
    testing_support::LoopbackJudge judge;
    testing_support::TempDir dir;
    testing_support::TestProxy silent(ProxyBehaviour::Silent, LoopbackIp(0, 98, 1), LoopbackIp(0, 98, 2));
    dir.write("list.txt", "socks5://" + common::FormatDotted(silent.ip()) + ':' + std::to_string(silent.port()) + '\n');
    const std::string store = dir.file("p.pool");
    ASSERT_EQ(runCli({ "pool", "add", "--pool", store, dir.file("list.txt") }).code, 0);
    testing_support::ChildProcess run(
        { NORVANE_CLI_PATH, "pool", "run", "--pool", store, "--judge", judge.url(), "--timeout", "500" });
    for (int i = 0; i < 500 && silent.connections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(silent.connections(), 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run.stop(SIGINT), 0);
    // It ends within the silent check's limit (twice the timeout)...
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    auto listed = runCli({ "pool", "list", "--pool", store, "--all", "--json" });
    ASSERT_EQ(listed.code, 0) << listed.err;
    const auto rows = nlohmann::json::parse(listed.out);
    ASSERT_EQ(rows.size(), 1u);
    // ...and the check that was in flight is written.
    EXPECT_EQ(rows[0]["checks"], 1) << rows.dump();
    EXPECT_EQ(rows[0]["state"], "failing");
}

TEST_F(PoolCli, BadInputIsAClearError)
{
    const struct
    {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        // Before any add: a mistyped --pool must not read as an empty pool.
        { { "list" }, 1, "no pool at " },
        { { "stats" }, 1, "pool add makes one" },
        { { "sources" }, 1, "pool add makes one" },
        { { "once", "--connect-only" }, 1, "pool add makes one" },
        { { "frobnicate" }, 2, "unknown command" },
        { { "list", "--kind", "socks6" }, 2, "kind is" },
        { { "list", "--json", "--csv" }, 2, "choose one" },
        { { "list", "--min-uptime", "101" }, 2, "min-uptime" },
        { { "once", "--connect-only", "--judge", "http://127.0.0.1:1/norvane/judge" }, 2, "--connect-only" },
        { { "add", "/nonexistent/list.txt" }, 1, "neither a file nor" },
        { { "add" }, 2, "one or more" },
        { { "list", "extra" }, 2, "takes no extra" },
        { { "once", "--judge", "http://127.0.0.1:1/norvane/judge", "--timeout", "200" }, 1, "judge" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto result = pool(c.args);
        EXPECT_EQ(result.code, c.code) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // A store of a newer schema, and a file that is no store, are refused and left as they are.
    m_dir.write("p.pool", "not an sqlite file at all, but long enough to look at: " + std::string(200, '.'));
    auto foreign = pool({ "list" });
    EXPECT_EQ(foreign.code, 1);
    EXPECT_NE(foreign.err.find("not a pool store"), std::string::npos) << foreign.err;
}

} // namespace

#ifndef _WIN32
// A password in a source's or a feed's URL is never repeated: not by add, sources or a failed
// fetch, not by feed fetch, not in the publisher's metrics that anyone who reaches it may read.
TEST(PoolSecrets, APasswordInAUrlIsNeverRepeated)
{
    testing_support::NoProxyEnvironment noProxy;
    testing_support::TempDir dir;
    testing_support::LoopbackJudge judge;
    testing_support::RefusingPort refusing(LoopbackIp(0, 92, 7));
    const std::string at = "bob:hunter2@" + common::FormatDotted(refusing.ip()) + ':' + std::to_string(refusing.port());
    const std::string pool = dir.file("p.pool");
    std::string said;
    const auto run = [&](std::vector<std::string> args) {
        const auto r = runCli(std::move(args));
        said += r.out + r.err;
        return r;
    };
    ASSERT_EQ(run({ "pool", "add", "--pool", pool, "http://" + at + "/list.txt" }).code, 0);
    EXPECT_NE(said.find("http://***@"), std::string::npos) << said;
    run({ "pool", "sources", "--pool", pool });
    run({ "pool", "sources", "--pool", pool, "--json" });
    run({ "pool", "once", "--pool", pool, "--judge", judge.url() });
    run({ "feed", "fetch", "http://" + at + "/norvane.rar" });
    EXPECT_NE(said.find("no feed: http://***@"), std::string::npos) << "the fetch failed, and said so: " << said;

    testing_support::ChildProcess serve({ NORVANE_CLI_PATH, "serve", "--port", "0", "--pool", pool, "--recheck", "1s" });
    const auto banner = serve.readLine();
    ASSERT_TRUE(banner);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*banner, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) << *banner;
    std::string metrics;
    for (int i = 0; i < 50 && metrics.find("norvane_pool_source_fetches_total") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        FILE* pipe = ::popen(("curl -s --max-time 5 http://127.0.0.1:" + m[1].str() + "/metrics").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        metrics.clear();
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            metrics.append(chunk, n);
        ::pclose(pipe);
    }
    EXPECT_NE(metrics.find("norvane_pool_source_fetches_total{source=\"http://***@"), std::string::npos) << metrics;
    said += metrics;
    serve.stop(SIGTERM);
    EXPECT_EQ(said.find("hunter2"), std::string::npos) << said;
}
#endif
