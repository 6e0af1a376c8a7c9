// check against real proxy servers that nobody here wrote, from Debian, each started by the test
// on loopback with a config under tests/interop and connecting onward from an exit address of its
// own: the grade, the exit, the kind --kind auto finds and the failure's words, in one table. A
// server that is not installed is skipped with the reason.
#include "cli/CliTestSupport.h"
#include "support/LoopbackJudge.h"
#include "support/RealProxyServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testing_support::LoopbackJudge;
using testing_support::RealProxyServer;

struct Line
{
    std::string line; // @HOST@ stands for 127.0.0.1:port
    std::vector<std::string> flags; // beside --verify --json
    const char* kind; // what the row says, "" for null
    const char* anonymity; // "" when not verified
    const char* failure; // "" when verified
};

struct Server
{
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* config;
    std::string extra;
    const char* exit;
    bool blockJudge = false; // dante: its block rule covers the judge's port
    std::vector<Line> lines;
};

// The case by its name, in test lists and failures, not as raw bytes.
void PrintTo(const Server& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kAuto = { "--kind", "auto" };
const std::vector<std::string> kTunnel = { "--tunnel" };

const std::vector<Server>& servers()
{
    static const std::vector<Server> all = {
        { "microsocks", "/usr/bin/microsocks", { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "@EXIT@" }, "", "",
            "127.0.0.21", false,
            {
                { "@HOST@", kAuto, "socks5", "elite", "" },
                { "socks5h://@HOST@", {}, "socks5", "elite", "" },
                { "socks4://@HOST@", {}, "socks4", "", "not a proxy" }, // it answers in SOCKS5
            } },
        { "microsocks_password", "/usr/bin/microsocks",
            { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "@EXIT@", "-u", "alice", "-P", "s3cret" }, "", "", "127.0.0.21",
            false,
            {
                { "@HOST@", kAuto, "socks5", "", "proxy wants a password" },
                { "socks5://alice:s3cret@@HOST@", {}, "socks5", "elite", "" },
                { "@HOST@:alice:s3cret", kAuto, "socks5", "elite", "" },
                { "socks5://alice:wrong@@HOST@", {}, "socks5", "", "wrong password" },
            } },
        { "dante", "/usr/sbin/danted", { "-f", "@CONF@", "-p", "@DIR@/danted.pid", "-N", "1" }, "danted.conf", "",
            "127.0.0.22", false,
            {
                { "@HOST@", kAuto, "socks5", "elite", "" },
                { "socks4://@HOST@", {}, "socks4", "elite", "" },
                { "socks4a://@HOST@", {}, "socks4a", "elite", "" },
            } },
        { "dante_block", "/usr/sbin/danted", { "-f", "@CONF@", "-p", "@DIR@/danted.pid", "-N", "1" }, "danted.conf", "",
            "127.0.0.22", true,
            {
                { "socks5://@HOST@", {}, "socks5", "", "refused by the proxy's rules" },
                { "socks4://@HOST@", {}, "socks4", "", "refused by the proxy's rules" },
                { "@HOST@", kAuto, "socks5", "", "refused by the proxy's rules" },
            } },
        { "tinyproxy", "/usr/bin/tinyproxy", { "-d", "-c", "@CONF@" }, "tinyproxy.conf", "", "127.0.0.23", false,
            {
                { "@HOST@", {}, "http", "anonymous", "" }, // it adds Via
                { "@HOST@", kTunnel, "http", "elite", "" }, // nothing to add inside a tunnel
                { "@HOST@", kAuto, "http", "anonymous", "" },
            } },
        { "tinyproxy_no_via", "/usr/bin/tinyproxy", { "-d", "-c", "@CONF@" }, "tinyproxy.conf", "DisableViaHeader Yes",
            "127.0.0.23", false,
            {
                { "@HOST@", {}, "http", "elite", "" },
            } },
        { "tinyproxy_password", "/usr/bin/tinyproxy", { "-d", "-c", "@CONF@" }, "tinyproxy.conf",
            "BasicAuth alice s3cret", "127.0.0.23", false,
            {
                { "@HOST@", {}, "http", "", "proxy wants a password" },
                { "http://alice:s3cret@@HOST@", {}, "http", "anonymous", "" },
                { "http://alice:wrong@@HOST@", {}, "http", "", "wrong password" },
                { "http://alice:s3cret@@HOST@", kTunnel, "http", "elite", "" },
            } },
        { "squid", "/usr/sbin/squid", { "-N", "-f", "@CONF@" }, "squid.conf", "", "127.0.0.24", false,
            {
                { "@HOST@", {}, "http", "transparent", "" }, // X-Forwarded-For names us
                { "@HOST@", kTunnel, "http", "elite", "" },
            } },
        { "squid_private", "/usr/sbin/squid", { "-N", "-f", "@CONF@" }, "squid.conf",
            "forwarded_for delete\nvia off", "127.0.0.24", false,
            {
                { "@HOST@", {}, "http", "elite", "" },
            } },
        { "squid_connect_denied", "/usr/sbin/squid", { "-N", "-f", "@CONF@" }, "squid.conf", "http_access deny CONNECT",
            "127.0.0.24", false,
            {
                { "@HOST@", kTunnel, "http", "", "refused by the proxy's rules" },
                { "@HOST@", {}, "http", "transparent", "" },
            } },
    };
    return all;
}

class InteropCli : public ::testing::TestWithParam<Server>
{
};

TEST_P(InteropCli, ChecksAsTheTableSays)
{
    const Server& server = GetParam();
    LoopbackJudge judge;
    RealProxyServer proxy(server.program, server.args, server.config,
        { { "EXIT", server.exit }, { "BLOCKED", server.blockJudge ? std::to_string(judge.port()) : "9" },
            { "EXTRA", server.extra } });
    if (!proxy.failure().empty())
        GTEST_SKIP() << proxy.failure();
    testing_support::TempDir dir;
    for (const Line& c : server.lines) {
        std::string line = c.line;
        line.replace(line.find("@HOST@"), 6, "127.0.0.1:" + std::to_string(proxy.port()));
        SCOPED_TRACE(line);
        dir.write("list.txt", line + "\n");
        std::vector<std::string> args = { "check", "--verify", "--json", "--timeout", "1000", "--judge", judge.url() };
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(dir.file("list.txt"));
        const auto r = testing_support::runCli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto rows = nlohmann::json::parse(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        const auto& row = rows[0];
        EXPECT_EQ(row["kind"], std::string(c.kind).empty() ? nlohmann::json() : nlohmann::json(c.kind)) << row;
        const bool verified = std::string(c.failure).empty();
        EXPECT_EQ(row["verified"], verified) << row;
        if (verified) {
            EXPECT_EQ(row["anonymity"], c.anonymity) << row;
            EXPECT_EQ(row["exitIp"], server.exit) << row;
        } else {
            EXPECT_EQ(row["failure"], c.failure) << row;
        }
        EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << "a password was printed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, InteropCli, ::testing::ValuesIn(servers()),
    [](const ::testing::TestParamInfo<Server>& param) { return std::string(param.param.name); });

} // namespace
