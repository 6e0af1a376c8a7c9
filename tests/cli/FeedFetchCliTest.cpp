// feed fetch against loopback servers that the test starts.
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/CliTestSupport.h"
#include "feed/Feed.h"
#include "feed/SettingsFile.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using testing_support::runCli;
using testing_support::TempDir;

class FeedFetchCli : public ::testing::Test
{
protected:
    testing_support::NoProxyEnvironment m_noProxy;
    TempDir m_dir;
};

TEST_F(FeedFetchCli, PrintsTheFeedAndSavesItsSettings)
{
    const auto container
        = feed::BuildFeedContainer(feed::FeedContent{321, {{0x0100007F, 1080}}, {}, {"a", "b", "c"}, {}});
    testing_support::LoopbackHttpServer server;
    server.server().Get("/feed", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(container.begin(), container.end()), "application/octet-stream");
    });
    server.start();
#ifndef _WIN32 // symbolic links need a privilege on Windows
    // A settings file kept elsewhere through a link: the link stays, the file it names is saved.
    std::filesystem::create_directory(m_dir.path() / "store");
    std::filesystem::create_symlink("store/settings.dat", m_dir.path() / "Norvane.dat");
#endif
    testing_support::ScopedCurrentDir cwd(m_dir.path());
    auto r = runCli({"feed", "fetch", server.url("/feed")});
    ASSERT_EQ(r.code, 0) << r.err;
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_symlink("Norvane.dat"));
    EXPECT_TRUE(feed::ReadSettingsFile("store/settings.dat"));
#endif
    auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["version"], 321);
    EXPECT_EQ(json["socks5"], nlohmann::json::array({"127.0.0.1:1080"}));
    EXPECT_EQ(r.err, "正从网络读取数据...\n软件的新版本已经发行,请到主页更新! (321)\n");
    auto saved = feed::ReadSettingsFile("Norvane.dat");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->dataUrl, "a");
    EXPECT_EQ(saved->homeUrl, "c");
}

TEST_F(FeedFetchCli, FetchFailuresExplainThemselves)
{
    const auto container = feed::BuildFeedContainer(feed::FeedContent { 320, {}, {}, { "a", "b", "c" }, {} });
    testing_support::LoopbackHttpServer server;
    server.server().Get("/feed", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(container.begin(), container.end()), "application/octet-stream");
    });
    server.start();
    testing_support::HttpTestSocket refusing(false);
    std::filesystem::create_directory(m_dir.path() / "Norvane.dat");
    testing_support::ScopedCurrentDir cwd(m_dir.path());
    struct Case
    {
        std::vector<std::string> args;
        int code;
        const char* reason;
    } cases[] = {
        { { "feed", "fetch", refusing.url("/feed") }, 1, "no feed: " },
        { { "feed", "fetch", "file:///etc/passwd" }, 1, "not an http or https URL" },
        { { "feed", "fetch", server.url("/feed") }, 1, "cannot save the settings: Norvane.dat: Is a directory\n" },
        { { "feed", "fetch", "a", "b" }, 2, "at most one URL" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

} // namespace
