// read --verify and check, end to end: a publisher child serving a feed of our own test proxies,
// a loopback judge the feed's settings name, a location database that tells the proxies' addresses
// from their exits, and the CLI run in-process in a work directory.
#include "cli/CliTestSupport.h"
#include "common/Base64.h"
#include "common/Ipv4.h"
#include "platform/PrivateFile.h"
#include "platform/Signature.h"
#include "support/ChildProcess.h"
#include "support/LoopbackJudge.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestJudgeKey.h"
#include "support/TestProxies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

using testing_support::LoopbackIp;
using testing_support::ProxyBehaviour;
using testing_support::runCli;

constexpr const char* kEntry = "测试 代理入口";
constexpr const char* kExit = "测试 代理出口";

struct Fixture
{
    const char* name;
    ProxyBehaviour behaviour; // ignored for "refusing"
    const char* kind;
    bool verified;
    const char* anonymity; // when verified
    const char* failure; // when not
};

// One table: every fixture, the protocol a feed or list names it by, and its verdict.
const Fixture kFixtures[] = {
    { "socks5", ProxyBehaviour::Socks5, "socks5", true, "elite", nullptr },
    { "http", ProxyBehaviour::Http, "http", true, "elite", nullptr },
    { "transparent", ProxyBehaviour::HttpTransparent, "http", true, "transparent", nullptr },
    { "anonymous", ProxyBehaviour::HttpAnonymous, "http", true, "anonymous", nullptr },
    { "password", ProxyBehaviour::Socks5Password, "socks5", false, nullptr, "proxy wants a password" },
    { "garbage", ProxyBehaviour::Garbage, "http", false, nullptr, "not a proxy" },
    { "own page", ProxyBehaviour::OwnPage, "http", false, nullptr, "not a proxy" },
    { "silent", ProxyBehaviour::Silent, "http", false, nullptr, "timed out" },
    { "refusing", ProxyBehaviour::Silent, "http", false, nullptr, "connection refused" },
};

class VerifyCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nlohmann::json socks = nlohmann::json::array();
        nlohmann::json http = nlohmann::json::array();
        std::string list = "# every fixture, by its kind\n";
        for (std::uint8_t i = 0; i < std::size(kFixtures); ++i) {
            const Fixture& f = kFixtures[i];
            const std::uint32_t entry = LoopbackIp(0, 90, static_cast<std::uint8_t>(i + 1));
            std::string address;
            if (std::string_view(f.name) == "refusing") {
                m_refusing = std::make_unique<testing_support::RefusingPort>(entry);
                address = common::FormatDotted(entry) + ':' + std::to_string(m_refusing->port());
            } else {
                m_proxies.push_back(std::make_unique<testing_support::TestProxy>(
                    f.behaviour, LoopbackIp(0, 91, static_cast<std::uint8_t>(i + 1)), entry));
                address = common::FormatDotted(entry) + ':' + std::to_string(m_proxies.back()->port());
            }
            m_byAddress[address] = &f;
            (std::string_view(f.kind) == "socks5" ? socks : http).push_back(address);
            list += std::string(f.kind) + "://" + address + '\n';
        }
        list += "not a proxy line\n";
        m_dir.write("list.txt", list);

        // Six settings lines: the fourth names the judge, the last two stay forum and home.
        m_dir.write("feed.json",
            nlohmann::json{{"version", 320}, {"socks5", socks}, {"http", http},
                {"settings", {"http://127.0.0.1:1/unused", "2", "3", m_judge.url(), "http://127.0.0.1:1/bbs",
                                 "http://127.0.0.1:1/"}},
                {"news", {"demo"}}}
                .dump());
        // The publisher and the judge the settings name sign with one key, which the feed carries.
        ASSERT_TRUE(platform::CreatePrivateFile(m_dir.file("judge.key"), common::AsBytes(testing_support::kTestKeyPem)));
        m_serve = testing_support::StartServe(m_dir.file("feed.json"), m_url, {"--key", m_dir.file("judge.key")});
        ASSERT_TRUE(m_serve);
        std::filesystem::create_directory(m_dir.path() / "work");
        resetSettings();
        m_dir.write("locations.csv",
            "127.0.0.0,127.0.89.255,本机,环回网络\n"
            "127.0.90.0,127.0.90.255,测试,代理入口\n"
            "127.0.91.0,127.0.91.255,测试,代理出口\n"
            "127.0.92.0,127.255.255.255,本机,环回网络\n");
        auto built = runCli({"locdb", "build", m_dir.file("locations.csv"), m_dir.file("work/Lociram.Dat")});
        ASSERT_EQ(built.code, 0) << built.err;
        m_cwd = std::make_unique<testing_support::ScopedCurrentDir>(m_dir.path() / "work");
    }

    void TearDown() override
    {
        m_cwd.reset();
        if (m_serve)
            m_serve->stop(SIGTERM);
    }

    // A read saves the feed's settings, whose data URL is a dead one: each read starts from ours,
    // which names the judge as the feed does (or, without namingJudge, leaves it to the publisher),
    // and carries the judge's key.
    void resetSettings(bool namingJudge = true, bool withKey = true)
    {
        const std::string key
            = withKey ? "judge-key " + std::string(testing_support::kTestPublicKey) + "\r\n" : std::string();
        m_dir.write("settings.txt",
            namingJudge ? m_url + "\r\n2\r\n3\r\n" + m_judge.url() + "\r\n" + key + "forum\r\nhome"
                        : m_url + "\r\n" + key + "forum\r\nhome");
        ASSERT_EQ(runCli({"lzw", "pack", m_dir.file("settings.txt"), m_dir.file("work/Norvane.dat")}).code, 0);
    }

    // Checks a --json row against its fixture; returns the fixture's name.
    std::string expectRow(const nlohmann::json& row)
    {
        const std::string address = row["ip"].get<std::string>() + ':' + std::to_string(row["port"].get<int>());
        const auto found = m_byAddress.find(address);
        if (found == m_byAddress.end()) {
            ADD_FAILURE() << "not a fixture: " << address;
            return {};
        }
        const Fixture& f = *found->second;
        SCOPED_TRACE(f.name);
        EXPECT_EQ(row["location"], kEntry);
        EXPECT_EQ(row["kind"], f.kind);
        EXPECT_EQ(row["verified"], f.verified);
        EXPECT_EQ(row["signed"], f.verified);
        if (f.verified) {
            EXPECT_EQ(row["status"], 1);
            EXPECT_EQ(row["anonymity"], f.anonymity);
            EXPECT_TRUE(row["failure"].is_null());
            EXPECT_TRUE(row["verifyMs"].is_number());
            EXPECT_EQ(row["exitIp"].get<std::string>().rfind("127.0.91.", 0), 0u) << row["exitIp"];
            EXPECT_EQ(row["exitLocation"], kExit);
        } else {
            EXPECT_TRUE(row["anonymity"].is_null());
            EXPECT_TRUE(row["verifyMs"].is_null());
            EXPECT_EQ(row["failure"], f.failure);
        }
        return f.name;
    }

    testing_support::NoProxyEnvironment m_noProxy;
    testing_support::TempDir m_dir;
    std::unique_ptr<platform::SigningKey> m_key
        = platform::LoadSigningKey(common::AsBytes(testing_support::kTestKeyPem)).value();
    testing_support::LoopbackJudge m_judge { m_key.get() };
    std::vector<std::unique_ptr<testing_support::TestProxy>> m_proxies;
    std::unique_ptr<testing_support::RefusingPort> m_refusing;
    std::map<std::string, const Fixture*> m_byAddress;
    std::unique_ptr<testing_support::ChildProcess> m_serve;
    std::unique_ptr<testing_support::ScopedCurrentDir> m_cwd;
    std::string m_url;
};

TEST_F(VerifyCli, ReadKeepsExactlyTheWorkingOnesGradedAtTheirExit)
{
    for (const char* kind : {"http", "socks5"}) {
        SCOPED_TRACE(kind);
        resetSettings();
        auto r = runCli({"read", "--verify", "--json", "--kind", kind, "--timeout", "1000"});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto rows = nlohmann::json::parse(r.out);
        std::multiset<std::string> kept;
        for (const auto& row : rows)
            kept.insert(expectRow(row));
        std::multiset<std::string> want;
        for (const Fixture& f : kFixtures)
            if (f.verified && std::string_view(f.kind) == kind)
                want.insert(f.name);
        EXPECT_EQ(kept, want);
    }
    // The table adds the check's columns to the list's.
    resetSettings();
    auto table = runCli({"read", "--verify", "--kind", "socks5", "--timeout", "1000"});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_EQ(table.out.rfind("ＩＰ地址", 0), 0u) << table.out;
    for (const char* caption : {"速度↓", "验证", "匿名度", "出口地址", kExit})
        EXPECT_NE(table.out.find(caption), std::string::npos) << caption << '\n' << table.out;
}

TEST_F(VerifyCli, CheckGradesEveryLineAndPipesOnTheWorkingOnes)
{
    auto r = runCli({"check", "--verify", "--json", "--timeout", "1000", m_dir.file("list.txt")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("line " + std::to_string(std::size(kFixtures) + 2) + ": more than a host and a port"),
        std::string::npos)
        << r.err;
    const auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), std::size(kFixtures));
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(expectRow(rows[i]), kFixtures[i].name) << "rows keep the list's order";

    // Settings that name no judge: the publisher's own, beside the feed, judges this time.
    const int answered = m_judge.answers();
    resetSettings(false);
    auto working = runCli({"check", "--verify", "--working", "--timeout", "1000", m_dir.file("list.txt")});
    EXPECT_EQ(m_judge.answers(), answered);
    ASSERT_EQ(working.code, 0) << working.err;
    // Lines check reads back as the same proxies, each with the scheme its line named.
    std::vector<std::string> wanted;
    for (const auto& [address, f] : m_byAddress)
        if (f->verified)
            wanted.push_back(std::string(f->kind) + "://" + address + '\n');
    std::sort(wanted.begin(), wanted.end());
    std::string want;
    for (const auto& line : wanted)
        want += line;
    std::vector<std::string> lines;
    std::istringstream in(working.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + '\n');
    std::sort(lines.begin(), lines.end());
    std::string got;
    for (const auto& line : lines)
        got += line;
    EXPECT_EQ(got, want);

    // Without --verify an open port is enough: the password, garbage, page and silent ones pass too.
    auto open = runCli({"check", "--working", "--timeout", "1000", m_dir.file("list.txt")});
    ASSERT_EQ(open.code, 0) << open.err;
    EXPECT_EQ(static_cast<std::size_t>(std::count(open.out.begin(), open.out.end(), '\n')), std::size(kFixtures) - 1);
}

TEST_F(VerifyCli, CheckTrustsTheKeyGivenOrSaysItHasNone)
{
    const std::string list = m_dir.file("list.txt");
    const std::string warning = "the judge's key is not known";
    // No key in the settings: the nonce alone, said once, and no row is signed.
    resetSettings(true, false);
    auto plain = runCli({"check", "--verify", "--json", "--timeout", "1000", list});
    ASSERT_EQ(plain.code, 0) << plain.err;
    const auto at = plain.err.find(warning);
    ASSERT_NE(at, std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find(warning, at + 1), std::string::npos) << "said once";
    for (const auto& row : nlohmann::json::parse(plain.out))
        EXPECT_EQ(row["signed"], false);

    // The key given, as text or in a file, makes every passed row a signed one.
    m_dir.write("judge.pub", std::string(testing_support::kTestPublicKey) + "\n");
    for (const std::string& key : {std::string(testing_support::kTestPublicKey), m_dir.file("judge.pub")}) {
        auto r = runCli({"check", "--verify", "--json", "--timeout", "1000", "--judge-key", key, list});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find(warning), std::string::npos) << r.err;
        for (const auto& row : nlohmann::json::parse(r.out))
            expectRow(row);
    }

    // Another key than the judge's: the judge's own answer fails at once.
    auto other = platform::GenerateSigningKey();
    ASSERT_TRUE(other);
    auto wrong = runCli({"check", "--verify", "--judge-key", common::EncodeBase64((*other)->publicKey()), list});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("signature does not hold"), std::string::npos) << wrong.err;
    for (const std::string& bad : {std::string("AAAA"), m_dir.file("missing.pub")}) {
        auto r = runCli({"check", "--verify", "--judge-key", bad, list});
        EXPECT_EQ(r.code, 1) << bad;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(runCli({"check", "--judge-key", "AAAA", list}).code, 2) << "goes with --verify";
}

TEST_F(VerifyCli, AJudgeThatIsDownIsOneMessage)
{
    const std::string judge = "http://127.0.0.1:1/norvane/judge";
    const std::string list = m_dir.file("list.txt");
    const std::string english = "norvane-cli: verify: the judge at " + judge + " does not answer";
    const std::string chinese = "norvane-cli: 验证代理: 验证服务器不可用: 验证服务器没有回答 (" + judge + ")\n";
    const struct
    {
        std::vector<std::string> args;
        std::string message;
        bool ascii = false; // nothing but English on stderr (read's progress says the window's "正在测试数据...")
    } cases[] = {
        { {"read", "--verify", "--judge", judge}, english },
        { {"read", "--verify", "--judge", judge, "--lang", "zh"}, chinese },
        { {"read", "--verify", "--judge", judge, "--lang", "en"}, "norvane-cli: verify: the judge at " },
        { {"check", "--verify", "--judge", judge, list}, english, true },
        { {"check", "--verify", "--judge", judge, "--lang", "zh", list}, "正在连接验证服务器...\n" + chinese },
        { {"endpoint", "--listen", "127.0.0.1:0", "--from", list, "--judge", judge}, "asking the judge...\n" + english,
            true },
        { {"endpoint", "--listen", "127.0.0.1:0", "--from", list, "--judge", judge, "--lang", "zh"},
            "正在连接验证服务器...\n" + chinese },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        resetSettings();
        auto r = runCli(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.empty()) << r.out;
        const auto at = r.err.find(c.message);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.message, at + 1), std::string::npos) << "said once";
        if (c.ascii) {
            EXPECT_TRUE(std::all_of(r.err.begin(), r.err.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
                << r.err;
        }
    }
    for (const char* command : {"read", "endpoint"}) {
        auto bad = runCli({command, "--lang", "fr"});
        EXPECT_EQ(bad.code, 2) << bad.err;
        EXPECT_NE(bad.err.find("--lang is en or zh"), std::string::npos) << bad.err;
    }
}

TEST(VerifyCliUsage, RejectsBadOptions)
{
    const std::vector<std::vector<std::string>> bad = {
        {"read", "--verify", "--parallel", "0"},
        {"read", "--verify", "--parallel", "513"},
        {"read", "--verify", "--rounds", "0"},
        {"read", "--verify", "--rounds", "101"},
        {"read", "--verify", "--timeout", "99"},
        {"read", "--verify", "--judge", "https://judge.invalid/j"},
        {"read", "--verify", "--no-test"},
        {"read", "--rounds", "5"},
        {"read", "--judge", "http://judge.invalid/j"},
        {"check"},
        {"check", "a", "b"},
        {"check", "--json", "--working", "list"},
        {"check", "--tunnel", "list"},
        {"check", "--kind", "ftp", "list"},
        {"check", "--parallel", "2001", "list"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args.back());
        auto r = runCli(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    EXPECT_EQ(runCli({"check", "--help"}).code, 0);
    EXPECT_EQ(runCli({"check", "/nonexistent.invalid/list"}).code, 1);
}

} // namespace
