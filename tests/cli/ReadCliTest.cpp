// read, end to end: a publisher child serving loopback proxies, listeners for some of them, a
// location database built from the demo CSV, and the read run in-process in a work directory.
#include "cli/CliTestSupport.h"
#include "common/Ipv4.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>

namespace {

using testing_support::AcceptingPort;
using testing_support::LoopbackIp;
using testing_support::RefusingPort;
using testing_support::runCli;

std::string address(const testing_support::LoopbackSocket& s)
{
    return common::FormatDotted(s.ip()) + ':' + std::to_string(s.port());
}

class ReadCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (std::uint8_t i = 0; i < 3; ++i)
            m_live.push_back(std::make_unique<AcceptingPort>(LoopbackIp(0, 0, static_cast<std::uint8_t>(21 + i))));
        for (std::uint8_t i = 0; i < 4; ++i)
            m_dead.push_back(std::make_unique<RefusingPort>(LoopbackIp(0, 0, static_cast<std::uint8_t>(31 + i))));
        nlohmann::json http = nlohmann::json::array();
        for (std::size_t i = 0; i < 4; ++i) {
            if (i < m_live.size())
                http.push_back(address(*m_live[i]));
            http.push_back(address(*m_dead[i]));
        }
        m_dir.write("feed.json",
            nlohmann::json{{"version", 320}, {"socks5", {address(*m_dead[0])}}, {"http", http},
                {"settings", {"http://127.0.0.1:1/unused", "http://127.0.0.1:1/bbs", "http://127.0.0.1:1/"}},
                {"news", {"demo"}}}
                .dump());
        m_serve = testing_support::StartServe(m_dir.file("feed.json"), m_url);
        ASSERT_TRUE(m_serve);

        std::filesystem::create_directory(m_dir.path() / "work");
        m_dir.write("settings.txt", m_url + "\r\nforum\r\nhome");
        ASSERT_EQ(runCli({"lzw", "pack", m_dir.file("settings.txt"), m_dir.file("work/Norvane.dat")}).code, 0);
        auto built = runCli({"locdb", "build", std::string(TEST_DATA_DIR) + "/demo-locations.csv",
            m_dir.file("work/Lociram.Dat")});
        ASSERT_EQ(built.code, 0) << built.err;
        m_cwd = std::make_unique<testing_support::ScopedCurrentDir>(m_dir.path() / "work");
    }

    void TearDown() override
    {
        m_cwd.reset();
        if (m_serve)
            m_serve->stop(SIGTERM);
    }

    testing_support::NoProxyEnvironment m_noProxy;
    testing_support::TempDir m_dir;
    std::vector<std::unique_ptr<AcceptingPort>> m_live;
    std::vector<std::unique_ptr<RefusingPort>> m_dead;
    std::unique_ptr<testing_support::ChildProcess> m_serve;
    std::unique_ptr<testing_support::ScopedCurrentDir> m_cwd;
    std::string m_url;
};

TEST_F(ReadCli, TenRowsHoldEveryLiveProxyOnceFastestAfterUntested)
{
    auto r = runCli({"read", "--kind", "http", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("正在测试数据..."), std::string::npos) << r.err;
    const auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 10u);

    std::map<std::string, int> connected;
    std::uint32_t previous = 0;
    for (const auto& row : rows) {
        const std::string ip = row["ip"];
        const auto elapsed = row["elapsedMs"].get<std::uint32_t>();
        EXPECT_GE(elapsed, previous) << "rows ordered by speed";
        previous = elapsed;
        if (row["status"] == 1) {
            ++connected[ip + ':' + std::to_string(row["port"].get<int>())];
        } else {
            EXPECT_EQ(row["status"], -1);
            EXPECT_EQ(elapsed, 0u) << "untested rows carry no time";
        }
        EXPECT_EQ(row["location"], "本机 环回网络") << ip;
    }
    ASSERT_EQ(connected.size(), m_live.size());
    for (const auto& live : m_live)
        EXPECT_EQ(connected[address(*live)], 1) << address(*live);
    // Each round's line ends counting its own finds: 50 draws of 7 addresses find a live one in the
    // first round, and the last says all three are kept.
    const auto keptAtEnd = [&](const std::string& round) {
        const auto at = r.err.rfind(round);
        const auto end = r.err.find('\n', at);
        const auto start = r.err.rfind(", ", end) + 2;
        return at == std::string::npos || end == std::string::npos ? std::string() : r.err.substr(start, end - start);
    };
    EXPECT_NE(keptAtEnd("round 1: "), "0 kept") << r.err;
    EXPECT_EQ(keptAtEnd("round 3: "), "3 kept") << r.err;
    // The feed's settings replaced the file the read started from.
    EXPECT_TRUE(std::filesystem::exists("Norvane.dat"));
}

TEST_F(ReadCli, TableShowsTheListColumnsAndStatusWords)
{
    auto r = runCli({"read", "--kind", "http"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto header = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(header, "ＩＰ地址         端口    连接  速度↓   地址");
    EXPECT_NE(r.out.find("是"), std::string::npos);
    std::size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    EXPECT_EQ(lines, 11u);
}

TEST_F(ReadCli, WithoutTestsEveryRowIsUntested)
{
    auto r = runCli({"read", "--kind", "socks5", "--no-test", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& row : rows) {
        EXPECT_EQ(row["status"], -1);
        EXPECT_EQ(row["ip"], common::FormatDotted(m_dead[0]->ip())); // a table of one record
    }
}

TEST_F(ReadCli, NoFeedIsAMessageAndExitOne)
{
    m_serve->stop(SIGTERM);
    m_serve.reset();
    auto r = runCli({"read"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("读取数据: 不能从网站读取数据!"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST(ReadCliUsage, RejectsBadArguments)
{
    EXPECT_EQ(runCli({"read", "--kind", "ftp"}).code, 2);
    EXPECT_EQ(runCli({"read", "extra"}).code, 2);
    EXPECT_EQ(runCli({"read", "--help"}).code, 0);
}

} // namespace
