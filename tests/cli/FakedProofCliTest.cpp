// Hosts that fake the judge's answer, against our own serve with the key it made itself and no
// option given: a canned answer, a replayed one, one that echoes the nonce it reads in the URL and
// one that rewrites the peer line are never verified, over SOCKS5, a proxied GET and CONNECT;
// working proxies are, and signed.
#include "cli/CliTestSupport.h"
#include "common/Ipv4.h"
#include "support/ChildProcess.h"
#include "support/FakingProxies.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestProxies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>

namespace {

using testing_support::Faking;
using testing_support::LoopbackIp;
using testing_support::runCli;

struct Host
{
    const char* name;
    std::optional<Faking> faking; // nothing: a working proxy
    const char* kind;
    const char* withKey; // the failure with the judge's key known ("" when verified)
    const char* withoutKey; // with the nonce alone
};

const Host kHosts[] = {
    { "canned", Faking::Canned, "http", "not a proxy", "not a proxy" },
    { "replay", Faking::Replay, "http", "not a proxy", "not a proxy" },
    { "echo nonce", Faking::EchoNonce, "http", "answer altered on the way", "" },
    { "rewrite peer", Faking::RewritePeer, "http", "answer altered on the way", "" },
    { "canned socks5", Faking::Canned, "socks5", "not a proxy", "not a proxy" },
    { "replay socks5", Faking::Replay, "socks5", "not a proxy", "not a proxy" },
    { "echo nonce socks5", Faking::EchoNonce, "socks5", "answer altered on the way", "" },
    { "rewrite peer socks5", Faking::RewritePeer, "socks5", "answer altered on the way", "" },
    { "working http", std::nullopt, "http", "", "" },
    { "working socks5", std::nullopt, "socks5", "", "" },
};

class FakedProof : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir.write("feed.json", feedJson(nlohmann::json::array(), nlohmann::json::array()).dump());
        m_serve = testing_support::StartServe(m_dir.file("feed.json"), m_url);
        ASSERT_TRUE(m_serve);
        const std::smatch port = [&] {
            std::smatch m;
            std::regex_search(m_url, m, std::regex(R"(:(\d+)/)"));
            return m;
        }();
        const auto judgePort = static_cast<std::uint16_t>(std::stoi(port[1].str()));

        nlohmann::json socks = nlohmann::json::array(), http = nlohmann::json::array();
        std::string list;
        for (std::uint8_t i = 0; i < std::size(kHosts); ++i) {
            const Host& h = kHosts[i];
            const std::uint32_t entry = LoopbackIp(0, 95, static_cast<std::uint8_t>(i + 1));
            const std::uint32_t exit = LoopbackIp(0, 96, static_cast<std::uint8_t>(i + 1));
            std::uint16_t listening;
            if (h.faking) {
                m_fakers.push_back(std::make_unique<testing_support::FakingProxy>(
                    *h.faking, exit, LoopbackIp(), judgePort, entry));
                listening = m_fakers.back()->port();
            } else {
                m_working.push_back(std::make_unique<testing_support::TestProxy>(
                    std::string_view(h.kind) == "socks5" ? testing_support::ProxyBehaviour::Socks5
                                                         : testing_support::ProxyBehaviour::Http,
                    exit, entry));
                listening = m_working.back()->port();
            }
            const std::string address = common::FormatDotted(entry) + ':' + std::to_string(listening);
            m_byAddress[address] = &h;
            (std::string_view(h.kind) == "socks5" ? socks : http).push_back(address);
            list += std::string(h.kind) + "://" + address + '\n';
        }
        m_dir.write("list.txt", list);
        // serve notices the new description on its own and says so.
        m_dir.write("feed.json", feedJson(socks, http).dump());
        // Past the log lines of the judge's answers the replaying host took for itself.
        std::optional<std::string> line;
        while ((line = m_serve->readLine()) && !line->starts_with("repacked ")) {
        }
        ASSERT_TRUE(line) << "serve did not repack the feed";
        std::filesystem::create_directory(m_dir.path() / "work");
        // Where the feed is, and nothing else: the key comes with the feed.
        m_dir.write("settings.txt", m_url + "\r\nforum\r\nhome");
        ASSERT_EQ(runCli({ "lzw", "pack", m_dir.file("settings.txt"), m_dir.file("work/Norvane.dat") }).code, 0);
        m_cwd = std::make_unique<testing_support::ScopedCurrentDir>(m_dir.path() / "work");
    }

    void TearDown() override
    {
        m_cwd.reset();
        if (m_serve)
            m_serve->stop(SIGTERM);
    }

    // Three settings lines: the judge is the publisher's own, beside the feed.
    nlohmann::json feedJson(const nlohmann::json& socks, const nlohmann::json& http) const
    {
        return { { "version", 320 }, { "socks5", socks }, { "http", http },
            { "settings", { m_url.empty() ? "http://127.0.0.1:1/" : m_url, "http://127.0.0.1:1/bbs", "http://127.0.0.1:1/" } },
            { "news", { "x" } } };
    }

    // Every row of a check of the list: its verdict against the host's, with or without the key.
    void expectRows(const std::string& json, bool withKey)
    {
        const auto rows = nlohmann::json::parse(json);
        ASSERT_EQ(rows.size(), std::size(kHosts));
        for (const auto& row : rows) {
            const std::string address = row["ip"].get<std::string>() + ':' + std::to_string(row["port"].get<int>());
            const Host& h = *m_byAddress.at(address);
            SCOPED_TRACE(h.name);
            const std::string want = withKey ? h.withKey : h.withoutKey;
            EXPECT_EQ(row["verified"], want.empty());
            EXPECT_EQ(row["signed"], want.empty() && withKey);
            if (!want.empty()) {
                EXPECT_EQ(row["failure"], want);
            } else {
                // Without the key a host that reads the URL gets its made-up exit through: the
                // weakness stderr warns of.
                EXPECT_EQ(row["exitIp"] == std::string(testing_support::FakingProxy::kFakePeer), h.faking.has_value());
            }
        }
    }

    testing_support::NoProxyEnvironment m_noProxy;
    testing_support::TempDir m_dir;
    std::string m_url;
    std::unique_ptr<testing_support::ChildProcess> m_serve;
    std::vector<std::unique_ptr<testing_support::FakingProxy>> m_fakers;
    std::vector<std::unique_ptr<testing_support::TestProxy>> m_working;
    std::map<std::string, const Host*> m_byAddress;
    std::unique_ptr<testing_support::ScopedCurrentDir> m_cwd;
};

TEST_F(FakedProof, NoFakeIsVerifiedAndWorkingProxiesAreSigned)
{
    // The read learns the key from the feed, with no option, and keeps the working ones alone.
    for (const char* kind : { "http", "socks5" }) {
        SCOPED_TRACE(kind);
        auto r = runCli({ "read", "--verify", "--json", "--kind", kind, "--timeout", "1000" });
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("the judge's key is not known"), std::string::npos) << r.err;
        const auto rows = nlohmann::json::parse(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        EXPECT_EQ(m_byAddress.at(rows[0]["ip"].get<std::string>() + ':' + std::to_string(rows[0]["port"].get<int>()))
                      ->faking,
            std::nullopt);
        EXPECT_EQ(rows[0]["signed"], true);
    }

    // check finds the key in the Norvane.dat the read saved; CONNECT tunnels fare the same.
    for (const bool tunnel : { false, true }) {
        SCOPED_TRACE(tunnel ? "CONNECT" : "proxied GET");
        std::vector<std::string> args = { "check", "--verify", "--json", "--timeout", "1000", m_dir.file("list.txt") };
        if (tunnel)
            args.insert(args.begin() + 2, "--tunnel");
        auto r = runCli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        expectRows(r.out, true);
    }
    for (const auto& faker : m_fakers)
        EXPECT_GT(faker->faked(), 0);

    // A judge whose key is not known: the nonce alone stops the canned and replayed answers, not
    // the ones that read the URL; stderr says so.
    std::filesystem::remove("Norvane.dat");
    auto r = runCli({ "check", "--verify", "--json", "--timeout", "1000", "--judge",
        m_url.substr(0, m_url.find("/norvane/")) + "/norvane/judge", m_dir.file("list.txt") });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("the judge's key is not known"), std::string::npos) << r.err;
    expectRows(r.out, false);
}

} // namespace
