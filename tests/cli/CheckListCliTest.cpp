// check on lists as users keep them: the encodings and the places a list comes from, names and
// credentials, the kinds --kind auto finds, target checks, and results streamed as they end.
#include "cli/CliTestSupport.h"
#include "cli/ProxyRows.h"
#include "common/Ipv4.h"
#include "support/Loopback.h"
#include "support/LoopbackJudge.h"
#include "support/TempDir.h"
#include "support/TestProxies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include "support/RealProxyServer.h"
#include <sys/stat.h>
#endif

#include <thread>

namespace {

using namespace std::string_literals;
using testing_support::LoopbackIp;
using testing_support::ProxyBehaviour;
using testing_support::runCli;
using testing_support::TestProxy;

class CheckListCli : public ::testing::Test
{
protected:
    std::string address(const TestProxy& proxy) const
    {
        return common::FormatDotted(proxy.ip()) + ':' + std::to_string(proxy.port());
    }
    // check with the judge, a short limit and extra arguments, the list last.
    testing_support::CliResult check(std::vector<std::string> args, const std::string& list = "list.txt")
    {
        std::vector<std::string> all = { "check", "--timeout", "1000" };
        if (std::find(args.begin(), args.end(), "--verify") != args.end())
            all.insert(all.end(), { "--judge", m_judge.url() });
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(list == "-" ? list : m_dir.file(list));
        return runCli(all);
    }
    static std::vector<nlohmann::json> jsonLines(const std::string& out)
    {
        std::vector<nlohmann::json> rows;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            rows.push_back(nlohmann::json::parse(line));
        return rows;
    }

    testing_support::TempDir m_dir;
    testing_support::LoopbackJudge m_judge;
    TestProxy m_socks { ProxyBehaviour::Socks5, LoopbackIp(0, 95, 1), LoopbackIp(0, 94, 1) };
    TestProxy m_http { ProxyBehaviour::HttpAnonymous, LoopbackIp(0, 95, 2), LoopbackIp(0, 94, 2) };
    TestProxy m_silent { ProxyBehaviour::Silent, LoopbackIp(0, 95, 3), LoopbackIp(0, 94, 3) };
};

TEST_F(CheckListCli, ReadsEveryEncodingAndPlaceAListComesFrom)
{
    const std::string lines = "socks5://" + address(m_socks) + "\r\n" + address(m_http) + " # the http one\r\n";
    std::string utf16le = "\xFF\xFE";
    std::string utf16be = "\xFE\xFF";
    for (const char c : lines) {
        utf16le += std::string { c, '\0' };
        utf16be += std::string { '\0', c };
    }
    const struct
    {
        const char* name;
        std::string bytes;
    } encodings[] = { { "utf-8", lines }, { "bom", "\xEF\xBB\xBF" + lines }, { "utf-16le", utf16le }, { "utf-16be", utf16be } };
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        m_dir.write("list.txt", e.bytes);
        const auto r = check({ "--verify", "--working" });
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err;
        std::vector<std::string> got;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            got.push_back(line);
        std::sort(got.begin(), got.end());
        // One line named its scheme: every line printed names its own.
        EXPECT_EQ(got, (std::vector<std::string> { "http://" + address(m_http), "socks5://" + address(m_socks) }));
    }

    // Every line plain and the kind set by --kind: the lines printed stay plain.
    m_dir.write("plain.txt", address(m_socks) + "\n");
    const auto plain = check({ "--verify", "--working", "--kind", "socks5" }, "plain.txt");
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, address(m_socks) + "\n");

#ifndef _WIN32
    // A FIFO and a pipe have no size to take first.
    const std::string fifo = m_dir.file("list.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { m_dir.write("list.fifo", lines); });
    const auto fromFifo = check({ "--verify", "--jsonl" }, "list.fifo");
    writer.join();
    ASSERT_EQ(fromFifo.code, 0) << fromFifo.err;
    EXPECT_EQ(jsonLines(fromFifo.out).size(), 2u);
#endif

    const auto missing = check({}, "absent.txt");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("absent.txt: no such file"), std::string::npos) << missing.err;
}

TEST_F(CheckListCli, NamesAreResolvedAndPasswordsNeverShown)
{
    // The list's own words: a name for the proxy, and credentials the test proxy does not ask for.
    m_dir.write("list.txt",
        "socks5h://reader:s3cret@localhost:" + std::to_string(m_socks.port()) + "\n" + "http://" + address(m_http)
            + ":reader:s3cret\n" + "socks6://" + address(m_socks) + "\n" + "https://" + address(m_http) + "\n"
            + address(m_http) + ":reader:\n");
    // localhost resolves to 127.0.0.1, where this proxy does not listen: it listens on 127.0.95.1.
    const auto r = check({ "--verify", "--json" });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("line 3: unknown scheme socks6, skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 4: https proxies (TLS to the proxy) are not supported yet, skipped"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("line 5: empty password, skipped"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << "a password was printed";
    const auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["ip"], "localhost");
    EXPECT_EQ(rows[0]["user"], "reader");
    EXPECT_EQ(rows[0]["kind"], "socks5");
    EXPECT_EQ(rows[0]["failure"], "connection refused");
    EXPECT_EQ(rows[1]["user"], "reader");
    EXPECT_EQ(rows[1]["verified"], true);
    EXPECT_EQ(rows[1]["anonymity"], "anonymous");
}

#ifndef _WIN32
TEST_F(CheckListCli, ReachesAProxyOnIpv6)
{
    testing_support::RealProxyServer v6("/usr/bin/microsocks", { "-i", "::1", "-p", "@PORT@" }, "", { { "LISTEN", "::1" } });
    if (!v6.failure().empty())
        GTEST_SKIP() << v6.failure();
    m_dir.write("list.txt", "socks5://[::1]:" + std::to_string(v6.port()) + "\n");
    const auto r = check({ "--verify", "--jsonl" });
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = jsonLines(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["ip"], "::1");
    EXPECT_EQ(rows[0]["verified"], true) << rows[0];
}
#endif

TEST_F(CheckListCli, AutoFindsEachKindAndStreamsInCompletionOrder)
{
    m_dir.write("list.txt", address(m_silent) + "\n" + address(m_socks) + "\n" + address(m_http) + "\n");
    const auto r = check({ "--verify", "--jsonl", "--kind", "auto" });
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = jsonLines(r.out);
    ASSERT_EQ(rows.size(), 3u);
    // The silent one goes through three stages' limits: it ends last, whatever its place.
    EXPECT_EQ(rows[2]["ip"], common::FormatDotted(m_silent.ip()));
    EXPECT_EQ(rows[2]["failure"], "timed out");
    EXPECT_TRUE(rows[2]["kind"].is_null());
    std::map<std::string, std::string> kinds;
    for (const auto& row : rows)
        if (row["verified"] == true)
            kinds[row["ip"]] = row["kind"];
    EXPECT_EQ(kinds, (std::map<std::string, std::string> { { common::FormatDotted(m_socks.ip()), "socks5" },
                         { common::FormatDotted(m_http.ip()), "http" } }));

    // A refused connect heard no protocol at all.
    testing_support::RefusingPort refusing(LoopbackIp(0, 94, 9));
    m_dir.write("refused.txt", common::FormatDotted(refusing.ip()) + ':' + std::to_string(refusing.port()) + '\n');
    const auto closed = check({ "--verify", "--json", "--kind", "auto" }, "refused.txt");
    ASSERT_EQ(closed.code, 0) << closed.err;
    const auto closedRows = nlohmann::json::parse(closed.out);
    ASSERT_EQ(closedRows.size(), 1u);
    EXPECT_EQ(closedRows[0]["failure"], "connection refused");
    EXPECT_TRUE(closedRows[0]["kind"].is_null()) << closedRows[0];

    // --first stops at the first pass: the silent one is never waited for.
    const auto first = check({ "--verify", "--working", "--first", "1" });
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 1) << first.out;
}

TEST_F(CheckListCli, ChecksTheUsersOwnTarget)
{
    m_dir.write("list.txt", "socks5://" + address(m_socks) + "\nhttp://" + address(m_http) + "\n");
    const struct
    {
        std::vector<std::string> args;
        bool passed;
        const char* failure;
        int status;
    } cases[] = {
        { { "--verify", "--target", m_judge.url(), "--expect", "norvane-judge 1" }, true, nullptr, 200 },
        { { "--target", m_judge.url(), "--no-judge", "--expect", "norvane-judge" }, true, nullptr, 200 },
        { { "--verify", "--target", m_judge.url(), "--expect", "absent words" }, false, "text not found", 200 },
        { { "--verify", "--target", m_judge.url("/elsewhere") }, false, "target answered 404", 404 },
        { { "--target", m_judge.url("/elsewhere"), "--no-judge", "--expect-status", "404" }, true, nullptr, 404 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const auto r = check(args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const auto& row : nlohmann::json::parse(r.out)) {
            EXPECT_EQ(row["verified"], c.passed) << row;
            EXPECT_EQ(row["targetStatus"], c.status) << row;
            EXPECT_TRUE(row["targetMs"].is_number()) << row;
            if (c.failure) {
                EXPECT_EQ(row["failure"], c.failure) << row;
            }
        }
    }
    for (const std::vector<std::string>& bad : { std::vector<std::string> { "--target", "https://127.0.0.1:1/", "--no-judge" },
             { "--target", m_judge.url() }, { "--expect", "x", "--verify" }, { "--verify", "--no-judge", "--target", m_judge.url() } }) {
        const auto r = check(bad);
        EXPECT_EQ(r.code, 2) << r.err;
    }
    EXPECT_NE(check({ "--target", "https://127.0.0.1:1/", "--no-judge" }).err.find("https targets are not supported yet"),
        std::string::npos);
}

} // namespace

namespace {

// A refusal reads in the terms of the proxy's own reply, whichever protocol gave it.
TEST(CheckFailureWords, TellRefusalsApartByTheProxysReply)
{
    using proxy::ProxyKind;
    using verify::VerifyFailure;
    const struct
    {
        std::optional<ProxyKind> protocol;
        feed::ProxyKind kind;
        VerifyFailure failure;
        int reply;
        const char* words;
    } cases[] = {
        { ProxyKind::Socks5, feed::ProxyKind::Socks5, VerifyFailure::Refused, 0x02, "refused by the proxy's rules" },
        { ProxyKind::Socks5, feed::ProxyKind::Socks5, VerifyFailure::Refused, 0x05, "target refused the proxy" },
        { std::nullopt, feed::ProxyKind::Socks5, VerifyFailure::Refused, 0x01, "proxy failed to connect" },
        { ProxyKind::Socks4, feed::ProxyKind::Socks5, VerifyFailure::Refused, 0x5B, "refused by the proxy's rules" },
        { ProxyKind::Http, feed::ProxyKind::Http, VerifyFailure::Refused, 403, "refused by the proxy's rules" },
        { std::nullopt, feed::ProxyKind::Http, VerifyFailure::Refused, 503, "proxy failed to connect" },
        { ProxyKind::Socks5, feed::ProxyKind::Socks5, VerifyFailure::HostUnreachable, 0x04, "host unreachable" },
        { ProxyKind::Http, feed::ProxyKind::Http, VerifyFailure::NeedsPassword, 407, "proxy wants a password" },
        { ProxyKind::Http, feed::ProxyKind::Http, VerifyFailure::TargetStatus, 200, "target answered 403" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        tester::CheckedRow row;
        row.protocol = c.protocol;
        row.kind = c.kind;
        row.verify.failure = c.failure;
        row.verify.proxyReply = c.reply;
        row.verify.targetStatus = 403;
        EXPECT_EQ(cli::FailureWordsOf(row), c.words);
    }
}

} // namespace
