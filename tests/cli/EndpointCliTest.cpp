// norvane-cli endpoint: its refusals, and on Linux a whole run over a microsocks from a list.
#include "cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <nlohmann/json.hpp>

#include "support/LoopbackHttpServer.h"
#include "support/LoopbackJudge.h"
#include "support/RealProxyServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestJudgeKey.h"
#include "common/Base64.h"
#include "platform/Signature.h"
#endif

using testing_support::runCli;

#ifndef _WIN32
namespace {

// What a shell command (curl here) writes to its stdout.
std::string shellOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

// A web server on loopback whose /exit answers with the address it was reached from.
struct ExitEcho
{
    ExitEcho()
    {
        web.server().Get("/exit", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.remote_addr, "text/plain");
        });
        web.start();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(web.port()) + "/exit"; }

    testing_support::LoopbackHttpServer web;
};

// The port of the endpoint's banner when it says upstreams are in service; empty (and a failure
// said) otherwise.
std::string servedPort(testing_support::ChildProcess& endpoint, int upstreams)
{
    const auto banner = endpoint.readLine(std::chrono::seconds(20));
    std::smatch m;
    const std::regex said("endpoint at 127\\.0\\.0\\.1:(\\d+) .*, " + std::to_string(upstreams) + " upstreams in service");
    if (!banner || !std::regex_search(*banner, m, said)) {
        ADD_FAILURE() << "endpoint said: " << banner.value_or("nothing");
        return {};
    }
    return m[1];
}

} // namespace
#endif

TEST(EndpointCli, RefusesWhatItMustNotStart)
{
    struct Case
    {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        { { "endpoint", "--listen", "0.0.0.0:8087" }, 1, "give --auth USER:PASS" },
        { { "endpoint", "--listen", "[::]:8087" }, 1, "give --auth USER:PASS" },
        { { "endpoint", "--listen", "8087" }, 2, "--listen is HOST:PORT" },
        { { "endpoint", "--auth", "nopassword" }, 2, "--auth is USER:PASS" },
        { { "endpoint", "--auth", "a-b:c" }, 2, "USER without '-'" },
        { { "endpoint", "--strategy", "fair" }, 2, "--strategy is" },
        { { "endpoint", "--kind", "socks4" }, 2, "--kind is" },
        { { "endpoint", "--min", "0" }, 2, "--min is a number" },
        // Before any judge is asked.
        { { "endpoint", "--from", "no-such-list.txt", "--judge", "http://127.0.0.1:1/norvane/judge" }, 1,
            "no list at no-such-list.txt" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const auto result = runCli(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

#ifndef _WIN32
TEST(EndpointCli, ServesCurlOverAVerifiedList)
{
    testing_support::RealProxyServer socks("/usr/bin/microsocks", { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "127.0.0.2" },
        "", {});
    if (!socks.failure().empty())
        GTEST_SKIP() << socks.failure();
    testing_support::LoopbackJudge judge;
    const ExitEcho web;
    testing_support::TempDir dir;
    dir.write("list.txt", "socks5://127.0.0.1:" + std::to_string(socks.port()) + "\n127.0.0.1:1\n");

    testing_support::ChildProcess endpoint({ NORVANE_CLI_PATH, "endpoint", "--listen", "127.0.0.1:0", "--from",
        dir.file("list.txt"), "--judge", judge.url(), "--allow-private", "--min", "1", "--json" });
    const std::string port = servedPort(endpoint, 1);
    ASSERT_FALSE(port.empty());

    const std::string target = web.url();
    EXPECT_EQ(shellOutput("curl -sS --max-time 10 --socks5-hostname 127.0.0.1:" + port + " " + target), "127.0.0.2");
    EXPECT_EQ(shellOutput("curl -sS --max-time 10 -x http://127.0.0.1:" + port + " " + target), "127.0.0.2");
    const auto status = nlohmann::json::parse(shellOutput("curl -sS --max-time 10 http://127.0.0.1:" + port + "/status"));
    ASSERT_EQ(status["upstreams"].size(), 1u); // the dead line never got in
    EXPECT_EQ(status["upstreams"][0]["kind"], "socks5");
    EXPECT_EQ(status["tunnels"], 2);
    EXPECT_EQ(endpoint.stop(SIGTERM), 0);
}

// The whole promise: curl by SOCKS5 and HTTP keeps working while the upstreams die one after
// another, down to the refill from the list, which meanwhile names a new one.
TEST(EndpointCli, KeepsServingWhileUpstreamsDieDownToTheRefill)
{
    std::map<std::string, std::unique_ptr<testing_support::RealProxyServer>> upstreams;
    const auto start = [&](const std::string& exit) {
        auto server = std::make_unique<testing_support::RealProxyServer>("/usr/bin/microsocks",
            std::vector<std::string> { "-i", "127.0.0.1", "-p", "@PORT@", "-b", exit }, "",
            std::map<std::string, std::string> {});
        const bool up = server->failure().empty();
        upstreams[exit] = std::move(server);
        return up;
    };
    for (const char* exit : { "127.0.0.2", "127.0.0.3", "127.0.0.4" })
        if (!start(exit))
            GTEST_SKIP() << upstreams[exit]->failure();
    const auto line = [&](const std::string& exit) {
        return "socks5://127.0.0.1:" + std::to_string(upstreams[exit]->port()) + "\n";
    };
    testing_support::LoopbackJudge judge;
    const ExitEcho web;
    testing_support::TempDir dir;
    dir.write("list.txt", line("127.0.0.2") + line("127.0.0.3") + line("127.0.0.4"));
    testing_support::ChildProcess endpoint({ NORVANE_CLI_PATH, "endpoint", "--listen", "127.0.0.1:0", "--from",
        dir.file("list.txt"), "--judge", judge.url(), "--allow-private", "--min", "2", "--reverify", "1000",
        "--timeout", "1000" });
    const std::string port = servedPort(endpoint, 3);
    ASSERT_FALSE(port.empty());

    const auto run = [](const std::string& command) { return shellOutput(command + " 2>&1"); };
    const std::string target = web.url();
    int requests = 0;
    const auto request = [&] {
        const std::string proxy = ++requests % 2 ? "--socks5-hostname 127.0.0.1:" + port : "-x http://127.0.0.1:" + port;
        return run("curl -sS --max-time 10 " + proxy + " " + target);
    };
    const auto active = [&] {
        std::set<std::string> in;
        const auto status = nlohmann::json::parse(shellOutput("curl -sS --max-time 10 http://127.0.0.1:" + port + "/status"));
        for (const auto& upstream : status["upstreams"])
            if (upstream["state"] == "active")
                in.insert(upstream["address"].get<std::string>());
        return in;
    };
    const auto address = [&](const std::string& exit) { return "127.0.0.1:" + std::to_string(upstreams[exit]->port()); };
    // Requests until the endpoint serves through exactly those; every one must pass meanwhile.
    const auto serveUntil = [&](const std::set<std::string>& exits) {
        std::set<std::string> want;
        for (const auto& exit : exits)
            want.insert(address(exit));
        for (int i = 0; i < 100 && active() != want; ++i) {
            const auto exit = request();
            EXPECT_TRUE(exit.starts_with("127.0.0.")) << exit;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(active(), want);
    };

    upstreams["127.0.0.2"].reset();
    serveUntil({ "127.0.0.3", "127.0.0.4" });
    ASSERT_TRUE(start("127.0.0.5"));
    dir.write("list.txt", line("127.0.0.3") + line("127.0.0.4") + line("127.0.0.5"));
    upstreams["127.0.0.3"].reset();
    serveUntil({ "127.0.0.4", "127.0.0.5" }); // one left was below --min: the list was read again
    upstreams["127.0.0.4"].reset();
    std::set<std::string> exits;
    for (int i = 0; i < 6; ++i)
        exits.insert(request());
    EXPECT_EQ(exits, (std::set<std::string> { "127.0.0.5" }));
    EXPECT_EQ(nlohmann::json::parse(shellOutput("curl -sS --max-time 10 http://127.0.0.1:" + port + "/status"))["failures"], 0);
    EXPECT_EQ(endpoint.stop(SIGTERM), 0);
}

// A pool store as the source: its working proxies, proved again; a dead one the pool still
// calls working does not get in.
TEST(EndpointCli, ServesThePoolsBest)
{
    testing_support::RealProxyServer socks("/usr/bin/microsocks", { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "127.0.0.2" },
        "", {});
    auto dying = std::make_unique<testing_support::RealProxyServer>("/usr/bin/microsocks",
        std::vector<std::string> { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "127.0.0.3" }, "",
        std::map<std::string, std::string> {});
    if (!socks.failure().empty())
        GTEST_SKIP() << socks.failure();
    testing_support::LoopbackJudge judge;
    testing_support::TempDir dir;
    const std::string store = dir.file("my.pool");
    dir.write("list.txt", "socks5://127.0.0.1:" + std::to_string(socks.port()) + "\nsocks5://127.0.0.1:"
            + std::to_string(dying->port()) + "\n");
    ASSERT_EQ(runCli({ "pool", "add", "--pool", store, dir.file("list.txt") }).code, 0);
    const auto once = runCli({ "pool", "once", "--pool", store, "--judge", judge.url() });
    ASSERT_EQ(once.code, 0) << once.err;
    const auto listed = runCli({ "pool", "list", "--pool", store, "--plain" });
    ASSERT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out << listed.err;
    dying.reset();
    const auto missing = runCli({ "endpoint", "--from", "pool", "--judge", judge.url() });
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("no pool store at Norvane.pool"), std::string::npos) << missing.err;

    testing_support::ChildProcess endpoint({ NORVANE_CLI_PATH, "endpoint", "--listen", "127.0.0.1:0", "--from", store,
        "--judge", judge.url(), "--allow-private", "--min", "1" });
    const auto banner = endpoint.readLine(std::chrono::seconds(20));
    ASSERT_TRUE(banner);
    EXPECT_NE(banner->find(", 1 upstreams in service"), std::string::npos) << *banner;
    EXPECT_EQ(endpoint.stop(SIGTERM), 0);
}

// The judge's key: with the right one the upstream passes and no warning is said; with another
// key the judge itself fails the start.
TEST(EndpointCli, TrustsTheJudgesKey)
{
    testing_support::RealProxyServer socks("/usr/bin/microsocks", { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "127.0.0.2" },
        "", {});
    if (!socks.failure().empty())
        GTEST_SKIP() << socks.failure();
    auto key = platform::LoadSigningKey(common::AsBytes(testing_support::kTestKeyPem));
    ASSERT_TRUE(key);
    testing_support::LoopbackJudge judge(key->get());
    testing_support::TempDir dir;
    dir.write("list.txt", "socks5://127.0.0.1:" + std::to_string(socks.port()) + "\n");
    const std::string warning = "the judge's key is not known";

    testing_support::ChildProcess endpoint({ NORVANE_CLI_PATH, "endpoint", "--listen", "127.0.0.1:0", "--from",
        dir.file("list.txt"), "--judge", judge.url(), "--judge-key", std::string(testing_support::kTestPublicKey),
        "--allow-private", "--min", "1" });
    const auto banner = endpoint.readLine(std::chrono::seconds(20));
    ASSERT_TRUE(banner);
    EXPECT_NE(banner->find(", 1 upstreams in service"), std::string::npos) << *banner;
    EXPECT_EQ(endpoint.stop(SIGTERM), 0);

    auto other = platform::GenerateSigningKey();
    ASSERT_TRUE(other);
    const auto wrong = runCli({ "endpoint", "--from", dir.file("list.txt"), "--judge", judge.url(), "--judge-key",
        common::EncodeBase64((*other)->publicKey()) });
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("signature does not hold"), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.err.find(warning), std::string::npos) << wrong.err;
    const auto bad = runCli({ "endpoint", "--from", dir.file("list.txt"), "--judge", judge.url(), "--judge-key", "AAAA" });
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("not a P-256 public key"), std::string::npos) << bad.err;
}

// Upstreams as users list them beyond the feed's kinds: SOCKS4, a host name, credentials. From a
// list and from a pool, each is verified and then carries tunnels as it was checked: the name,
// the protocol and the password go with it.
TEST(EndpointCli, ListedProtocolsNamesAndCredentialsCarryTunnels)
{
    testing_support::RealProxyServer dante("/usr/sbin/danted", { "-f", "@CONF@", "-p", "@DIR@/danted.pid", "-N", "1" },
        "danted.conf", { { "EXIT", "127.0.0.32" }, { "BLOCKED", "9" } });
    testing_support::RealProxyServer microsocks("/usr/bin/microsocks",
        { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "127.0.0.31", "-u", "alice", "-P", "s3cret" }, "", {});
    if (!dante.failure().empty() || !microsocks.failure().empty())
        GTEST_SKIP() << dante.failure() << ' ' << microsocks.failure();
    testing_support::LoopbackJudge judge;
    const ExitEcho web;
    testing_support::TempDir dir;
    const std::string socks4 = "127.0.0.1:" + std::to_string(dante.port());
    const std::string named = "localhost:" + std::to_string(microsocks.port());
    dir.write("list.txt", "socks4://" + socks4 + "\nsocks5://alice:s3cret@" + named + "\n");
    const std::string store = dir.file("my.pool");
    ASSERT_EQ(runCli({ "pool", "add", "--pool", store, dir.file("list.txt") }).code, 0);
    {
        const testing_support::NoProxyEnvironment noProxy; // curl below would skip our proxy too
        const auto once = runCli({ "pool", "once", "--pool", store, "--judge", judge.url() });
        ASSERT_EQ(once.code, 0) << once.err;
    }

    for (const std::string& from : { dir.file("list.txt"), store }) {
        SCOPED_TRACE(from);
        testing_support::ChildProcess endpoint({ NORVANE_CLI_PATH, "endpoint", "--listen", "127.0.0.1:0", "--from", from,
            "--judge", judge.url(), "--allow-private", "--min", "1", "--strategy", "round-robin" });
        const std::string port = servedPort(endpoint, 2);
        ASSERT_FALSE(port.empty());
        const std::string target = web.url();
        std::set<std::string> exits;
        for (int i = 0; i < 4; ++i)
            exits.insert(shellOutput("curl -sS --max-time 10 --socks5-hostname 127.0.0.1:" + port + " " + target));
        EXPECT_EQ(exits, (std::set<std::string> { "127.0.0.31", "127.0.0.32" }));
        const auto status = nlohmann::json::parse(shellOutput("curl -sS --max-time 10 http://127.0.0.1:" + port + "/status"));
        std::set<std::string> upstreams;
        for (const auto& u : status["upstreams"])
            upstreams.insert(u["kind"].get<std::string>() + "://" + u["address"].get<std::string>());
        EXPECT_EQ(upstreams, (std::set<std::string> { "socks4://" + socks4, "socks5://" + named }));
        EXPECT_EQ(status["failures"], 0);
        EXPECT_EQ(status["tunnels"], 4);
        EXPECT_EQ(endpoint.stop(SIGTERM), 0);
    }
}
#endif
