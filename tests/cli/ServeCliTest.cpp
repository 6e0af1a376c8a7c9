// serve, end to end: the publisher as a child process, feed fetch in-process against it.
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/CliTestSupport.h"
#include "platform/HttpClient.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using testing_support::runCli;
using testing_support::TempDir;

nlohmann::json specJson(int version, const std::string& dataUrl, const std::string& news)
{
    return { { "version", version }, { "socks5", { "127.0.0.1:41080", "127.0.0.2:41081" } },
        { "http", { "127.0.0.3:48080" } }, { "settings", { dataUrl, "http://127.0.0.1:1/bbs", "http://127.0.0.1:1/" } },
        { "news", { news } } };
}

class ServeCli : public ::testing::Test
{
protected:
    testing_support::NoProxyEnvironment m_noProxy;
    TempDir m_dir;
};

TEST_F(ServeCli, PublisherServesFetchSavesSettingsAndFollowsThem)
{
    const std::string specPath = m_dir.file("feed.json");
    m_dir.write("feed.json", specJson(320, "http://127.0.0.1:1/unused", "first").dump());
    testing_support::ChildProcess serve({ NORVANE_CLI_PATH, "serve", "--port", "0", specPath });
    const auto banner = serve.readLine();
    ASSERT_TRUE(banner);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*banner, m, std::regex(R"(http://127\.0\.0\.1:\d+/norvane/norvane\.rar)")))
        << *banner;
    const std::string url = m.str();

    std::filesystem::create_directory(m_dir.path() / "work");
    testing_support::ScopedCurrentDir cwd(m_dir.path() / "work");

    auto first = runCli({ "feed", "fetch", url });
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.err.find("正从网络读取数据..."), std::string::npos) << first.err;
    EXPECT_EQ(first.err.find("新版本"), std::string::npos) << first.err;
    auto shown = nlohmann::json::parse(first.out);
    EXPECT_EQ(shown["news"], nlohmann::json::array({ "first" }));
    EXPECT_EQ(shown["socks5"], nlohmann::json::array({ "127.0.0.1:41080", "127.0.0.2:41081" }));
    ASSERT_TRUE(std::filesystem::exists("Norvane.dat"));
    EXPECT_TRUE(serve.readLine().value_or("").starts_with("127.0.0.1 GET /norvane/norvane.rar 200 "));

    // The publisher repacks a changed description; the saved settings now name the publisher.
    m_dir.write("feed.json", specJson(321, url, "second").dump());
    auto second = runCli({ "feed", "fetch", url });
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.err.find("软件的新版本已经发行,请到主页更新! (321)"), std::string::npos) << second.err;
    EXPECT_EQ(nlohmann::json::parse(second.out)["news"], nlohmann::json::array({ "second" }));
    EXPECT_TRUE(serve.readLine().value_or("").starts_with("repacked "));
    EXPECT_TRUE(serve.readLine().value_or("").starts_with("127.0.0.1 GET /norvane/norvane.rar 200 "));

    // Without a URL the settings file's data URL is used.
    auto third = runCli({ "feed", "fetch" });
    ASSERT_EQ(third.code, 0) << third.err;
    EXPECT_EQ(nlohmann::json::parse(third.out)["version"], 321);
    EXPECT_TRUE(serve.readLine().value_or("").starts_with("127.0.0.1 GET /norvane/norvane.rar 200 "));

    auto http = platform::MakeHttpClient();
    auto other = http->fetch(url.substr(0, url.find("/norvane")) + "/other", {});
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(other->status, 404);
    EXPECT_EQ(serve.readLine().value_or(""), "127.0.0.1 GET /other 404 0");

    const int code = serve.stop(SIGINT);
    if (code == testing_support::ChildProcess::kNotDelivered)
        GTEST_SKIP() << "the clean stop is not checked: no console here to deliver Ctrl-Break";
    EXPECT_EQ(code, 0);
}

TEST_F(ServeCli, ServeRefusesBadInputBeforeListening)
{
    m_dir.write("feed.json", specJson(320, "http://127.0.0.1:1/", "x").dump());
    m_dir.write("bad.container", "JX\x01 not really a container");
    m_dir.write("bad.json", "{\"version\": \"three\"}");
    struct Case
    {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        { { "serve" }, 2 },
        { { "serve", "--port", "70000", m_dir.file("feed.json") }, 2 },
        { { "serve", "--port", "80x", m_dir.file("feed.json") }, 2 },
        { { "serve", m_dir.file("missing.json") }, 1 },
        { { "serve", m_dir.file("bad.container") }, 1 },
        { { "serve", m_dir.file("bad.json") }, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

} // namespace
