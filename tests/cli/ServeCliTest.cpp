// serve, end to end: the publisher as a child process, feed fetch in-process against it.
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/CliTestSupport.h"
#include "common/Base64.h"
#include "cli/HttpDate.h"
#include "common/Ipv4.h"
#include "feed/Feed.h"
#include "feed/LzwCodec.h"
#include "feed/SettingsFile.h"
#include "platform/PrivateFile.h"
#include "platform/HttpClient.h"
#include "platform/ProxyFetcher.h"
#include "proxy/AsioProxyFetcher.h"
#include "support/ChildProcess.h"
#include "support/HttpTestClient.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestProxies.h"
#include "support/TestJudgeKey.h"
#include "verify/Judge.h"
#include "verify/JudgeKey.h"
#include "verify/Verifier.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Stops the publisher and expects a clean exit. Where no console event can reach the child (wine
// without a console) it is ended by force and the test is reported as skipped from here on.
void ExpectCleanStop(testing_support::ChildProcess& serve, int sig)
{
    const int code = serve.stop(sig);
    if (code == testing_support::ChildProcess::kNotDelivered)
        GTEST_SKIP() << "the clean stop is not checked: no console here to deliver Ctrl-Break";
    EXPECT_EQ(code, 0);
}

using testing_support::GetRequest;
using testing_support::HttpTestClient;
using testing_support::runCli;
using testing_support::TempDir;
using namespace std::chrono_literals;

nlohmann::json feedJson(int version, const std::string& dataUrl, const std::string& news)
{
    return { { "version", version }, { "socks5", { "127.0.0.1:41080", "127.0.0.2:41081" } },
        { "http", { "127.0.0.3:48080" } }, { "settings", { dataUrl, "http://127.0.0.1:1/bbs", "http://127.0.0.1:1/" } },
        { "news", { news } } };
}

class ServeCli : public ::testing::Test
{
protected:
    // Starts serve on a free port with the options and a small feed; the port, or 0.
    std::uint16_t startServe(std::vector<std::string> options = {})
    {
        m_dir.write("feed.json", feedJson(320, "http://127.0.0.1:1/", "news").dump());
        std::vector<std::string> argv { NORVANE_CLI_PATH, "serve", "--port", "0" };
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(m_dir.file("feed.json"));
        m_serve = std::make_unique<testing_support::ChildProcess>(argv);
        const auto banner = m_serve->readLine();
        std::smatch m;
        if (!banner || !std::regex_search(*banner, m, std::regex(R"(127\.0\.0\.1:(\d+)/)")))
            return 0;
        return static_cast<std::uint16_t>(std::stoi(m[1].str()));
    }

    testing_support::NoProxyEnvironment m_noProxy;
    TempDir m_dir;
    std::unique_ptr<testing_support::ChildProcess> m_serve;
};

TEST_F(ServeCli, PublisherServesFetchSavesSettingsAndFollowsThem)
{
    const std::string feedPath = m_dir.file("feed.json");
    m_dir.write("feed.json", feedJson(320, "http://127.0.0.1:1/unused", "first").dump());
    testing_support::ChildProcess serve({ NORVANE_CLI_PATH, "serve", "--port", "0", feedPath });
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

    // The publisher notices a changed description on its own and repacks it; the saved settings
    // now name the publisher.
    m_dir.write("feed.json", feedJson(321, url, "second").dump());
    EXPECT_TRUE(serve.readLine().value_or("").starts_with("repacked "));
    auto second = runCli({ "feed", "fetch", url });
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.err.find("软件的新版本已经发行,请到主页更新! (321)"), std::string::npos) << second.err;
    EXPECT_EQ(nlohmann::json::parse(second.out)["news"], nlohmann::json::array({ "second" }));
    EXPECT_TRUE(serve.readLine().value_or("").starts_with("127.0.0.1 GET /norvane/norvane.rar 200 "));

    // Without a URL the settings file's data URL is used. It is the URL of the copy kept beside the
    // settings, so the fetch asks with its validators: the feed has not changed, the answer is 304,
    // and the copy is shown.
    ASSERT_TRUE(std::filesystem::exists("Norvane.cache"));
    auto third = runCli({ "feed", "fetch" });
    ASSERT_EQ(third.code, 0) << third.err;
    EXPECT_EQ(nlohmann::json::parse(third.out)["version"], 321);
    EXPECT_EQ(nlohmann::json::parse(third.out)["news"], nlohmann::json::array({ "second" }));
    EXPECT_EQ(serve.readLine().value_or(""), "127.0.0.1 GET /norvane/norvane.rar 304 0");

    auto http = platform::MakeHttpClient();
    auto other = http->fetch(url.substr(0, url.find("/norvane")) + "/other", {});
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(other->status, 404);
    EXPECT_EQ(serve.readLine().value_or(""), "127.0.0.1 GET /other 404 0");

    ExpectCleanStop(serve, SIGINT);
}

TEST_F(ServeCli, ServeRefusesBadInputBeforeListening)
{
    m_dir.write("feed.json", feedJson(320, "http://127.0.0.1:1/", "x").dump());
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
        { { "serve", "--max-connections", "0", m_dir.file("feed.json") }, 2 },
        { { "serve", "--read-timeout", "10s", m_dir.file("feed.json") }, 2 },
        { { "serve", "--idle-timeout", "-1", m_dir.file("feed.json") }, 2 },
        { { "serve", "--threads", "0", m_dir.file("feed.json") }, 2 },
        { { "serve", "--threads", "257", m_dir.file("feed.json") }, 2 },
        { { "serve", "--bind", "127.0.0.1.5", "--port", "0", m_dir.file("feed.json") }, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(ServeCli, NamesAnIpv6AddressInBracketsInItsUrl)
{
    m_dir.write("feed.json", feedJson(320, "http://127.0.0.1:1/", "x").dump());
    testing_support::ChildProcess serve({ NORVANE_CLI_PATH, "serve", "--bind", "::1", "--port", "0", m_dir.file("feed.json") });
    const auto banner = serve.readLine();
    if (!banner)
        GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_TRUE(std::regex_search(*banner, std::regex(R"(at http://\[::1\]:\d+/norvane/norvane\.rar$)"))) << *banner;
    ExpectCleanStop(serve, SIGTERM);
}

// The settings text of the feed serve publishes at port.
std::string servedSettings(std::uint16_t port)
{
    HttpTestClient client;
    EXPECT_TRUE(client.connect(port));
    const auto answer = client.exchange(GetRequest("/norvane/norvane.rar"));
    if (!answer)
        return {};
    const auto feed = feed::LzwUnpack(common::AsBytes(answer->body()));
    return feed ? std::string(feed::SettingsText(*feed)) : std::string();
}

// An answer of serve's judge to a request that carries nonce, checked against the key text.
void expectSignedAnswer(std::uint16_t port, const std::string& key)
{
    HttpTestClient client;
    ASSERT_TRUE(client.connect(port));
    const std::string nonce = "00112233445566778899aabbccddeeff";
    const auto answer = client.exchange(GetRequest(std::string(verify::kJudgePath) + "?n=" + nonce));
    ASSERT_TRUE(answer);
    const auto judged = verify::ParseJudgeAnswer(answer->body());
    ASSERT_TRUE(judged) << answer->body();
    EXPECT_EQ(judged->nonce, nonce);
    auto verifier = verify::ParseJudgeKey(key);
    ASSERT_TRUE(verifier) << verifier.error().message;
    EXPECT_TRUE((*verifier)->verify(
        common::AsBytes(std::string_view(answer->body()).substr(0, judged->signedLength)), judged->signature));
}

// With no option serve makes its key beside the feed once, keeps it, signs every answer with it,
// and hands the public half out in the feed's settings.
TEST_F(ServeCli, JudgeSignsWithAKeyTheFeedCarries)
{
    auto port = startServe();
    ASSERT_NE(port, 0);
    const std::string keyFile = m_dir.file("feed.json.key");
    ASSERT_TRUE(platform::CheckPrivateFile(keyFile));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    const std::string settings = servedSettings(port);
    // The links keep their places around the key's line.
    EXPECT_EQ(feed::ParseSettingsText(settings)->forumUrl, "http://127.0.0.1:1/bbs");
    const std::string key = feed::SettingsJudgeKey(settings);
    ASSERT_FALSE(key.empty()) << settings;
    expectSignedAnswer(port, key);
    m_serve->stop(SIGTERM);

    port = startServe();
    ASSERT_NE(port, 0);
    EXPECT_EQ(feed::SettingsJudgeKey(servedSettings(port)), key) << "the same key after a restart";
    m_serve->stop(SIGTERM);

    // key new makes a pair that serve --key takes.
    auto made = runCli({ "key", "new", m_dir.file("mine.key") });
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(m_dir.read("mine.key.pub"), made.out);
    EXPECT_EQ(runCli({ "key", "new", m_dir.file("mine.key") }).code, 1) << "an existing key is not replaced";
    port = startServe({ "--key", m_dir.file("mine.key") });
    ASSERT_NE(port, 0);
    EXPECT_EQ(feed::SettingsJudgeKey(servedSettings(port)) + "\n", made.out);
    expectSignedAnswer(port, made.out);
}

TEST_F(ServeCli, RefusesAKeyItCannotTrust)
{
    m_dir.write("feed.json", feedJson(320, "http://127.0.0.1:1/", "x").dump());
    ASSERT_TRUE(platform::CreatePrivateFile(m_dir.file("text.key"), common::AsBytes("not a key\n")));
    // A P-384 key, made with the openssl tool.
    ASSERT_TRUE(platform::CreatePrivateFile(m_dir.file("p384.key"),
        common::AsBytes("-----BEGIN PRIVATE KEY-----\n"
                        "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDACs1+FmlVGhIJo0mYB\n"
                        "VO6OkOYddFoXtKA7Ra2HmCGa2ZyRENP/itNlNHZ6f2ljHWWhZANiAARjmHV5l4FA\n"
                        "huw5LMadLgsb8J72waEQB0yxthi9E+ZEzDkR7xxOXUEiAf9W4fcBvqO3c/AgVGty\n"
                        "qyB7HVrD6L4NApFwmsCWrgC4nQUKy3hlFUolzIdGWuDSV0iyLEp6+q0=\n"
                        "-----END PRIVATE KEY-----\n")));
    struct Case
    {
        const char* name;
        std::string key;
        const char* said;
    };
    std::vector<Case> cases = {
        { "missing", m_dir.file("missing.key"), "no such file" },
        { "not a key", m_dir.file("text.key"), "not a" },
        { "another curve", m_dir.file("p384.key"), "P-256" },
    };
#ifndef _WIN32
    m_dir.write("open.key", std::string(testing_support::kTestKeyPem));
    ::chmod(m_dir.file("open.key").c_str(), 0644);
    cases.push_back({ "readable by others", m_dir.file("open.key"), "others may read" });
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runCli({ "serve", "--port", "0", "--key", c.key, m_dir.file("feed.json") });
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.key), std::string::npos) << r.err;
    }
}

TEST_F(ServeCli, JudgeAnswersWithThePeerAndTheHeadersItGot)
{
    const auto port = startServe();
    ASSERT_NE(port, 0);
    HttpTestClient client;
    ASSERT_TRUE(client.connect(port, "127.0.0.5"));
    const auto answer = client.exchange(GetRequest(std::string(verify::kJudgePath),
        "User-Agent: norvane-test\r\nX-Forwarded-For: 127.0.0.9, 127.0.0.10\r\nVia: 1.1 test-proxy\r\n"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), 200);
    EXPECT_EQ((*answer)[boost::beast::http::field::content_type], "text/plain");
    EXPECT_EQ((*answer)[boost::beast::http::field::cache_control], "no-store");
    const auto judged = verify::ParseJudgeAnswer(answer->body());
    ASSERT_TRUE(judged) << answer->body();
    EXPECT_EQ(judged->peer, "127.0.0.5");
    ASSERT_EQ(judged->headers.size(), 3u) << answer->body();
    EXPECT_EQ(judged->headers[0].name, "User-Agent");
    EXPECT_EQ(judged->headers[1].name, "X-Forwarded-For");
    EXPECT_EQ(judged->headers[1].value, "127.0.0.9, 127.0.0.10");
    EXPECT_EQ(judged->headers[2].name, "Via");
    EXPECT_EQ(judged->headers[2].value, "1.1 test-proxy");
    EXPECT_EQ(m_serve->readLine().value_or(""),
        "127.0.0.5 GET /norvane/judge 200 " + std::to_string(answer->body().size()));

    // A header near the request limit comes back whole, the proxy's Via at its end included.
    std::string big;
    for (int i = 10; i < 24; ++i)
        big += "F" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    const auto large = client.exchange(GetRequest(std::string(verify::kJudgePath), big + "Via: 1.1 edge\r\n"));
    ASSERT_TRUE(large);
    EXPECT_LE(large->body().size(), verify::kMaxJudgeBody);
    const auto echoed = verify::ParseJudgeAnswer(large->body());
    ASSERT_TRUE(echoed);
    ASSERT_EQ(echoed->headers.size(), 15u);
    EXPECT_EQ(echoed->headers.back().value, "1.1 edge");
    ASSERT_TRUE(m_serve->readLine());

    // A target in absolute form, as some proxies forward it, names the same path.
    const auto absolute = client.exchange("GET http://127.0.0.1:" + std::to_string(port)
        + "/norvane/judge?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->result_int(), 200);
    EXPECT_EQ(m_serve->readLine().value_or(""), "127.0.0.5 GET /norvane/judge 200 " + std::to_string(absolute->body().size()));

    // The same connection is kept alive for the feed, and HEAD gets the headers alone.
    const auto feed = client.exchange(GetRequest("/norvane/norvane.rar"));
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->result_int(), 200);
    EXPECT_EQ(feed->body().substr(0, 2), "JX");
    ASSERT_TRUE(client.send("HEAD /norvane/norvane.rar HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto head = client.receive(10s, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->result_int(), 200);
    EXPECT_EQ((*head)[boost::beast::http::field::content_length], std::to_string(feed->body().size()));
    // Nothing followed the header: the next answer on the connection reads clean.
    const auto after = client.exchange(GetRequest("/nowhere"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->result_int(), 404);

    // Pipelined, the judge's answers are signed apart from the loop, yet come back in turn.
    const std::string nonce = "00112233445566778899aabbccddeeff";
    ASSERT_TRUE(client.send(GetRequest(std::string(verify::kJudgePath) + "?n=" + nonce) + GetRequest("/norvane/norvane.rar")
        + "HEAD /norvane/judge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + GetRequest("/nowhere")));
    const auto signedFirst = client.receive();
    ASSERT_TRUE(signedFirst);
    const auto judgedFirst = verify::ParseJudgeAnswer(signedFirst->body());
    ASSERT_TRUE(judgedFirst) << signedFirst->body();
    EXPECT_EQ(judgedFirst->nonce, nonce);
    EXPECT_FALSE(judgedFirst->signature.empty());
    const auto feedSecond = client.receive();
    ASSERT_TRUE(feedSecond);
    EXPECT_EQ(feedSecond->body().substr(0, 2), "JX");
    const auto headThird = client.receive(10s, true);
    ASSERT_TRUE(headThird);
    EXPECT_EQ(headThird->result_int(), 200);
    EXPECT_NE((*headThird)[boost::beast::http::field::content_length], "0");
    const auto lastFourth = client.receive();
    ASSERT_TRUE(lastFourth);
    EXPECT_EQ(lastFourth->result_int(), 404);
    ExpectCleanStop(*m_serve, SIGTERM);
}

// The core's verifier, through proxies of our own, against the judge that serve runs.
TEST_F(ServeCli, VerifierGradesProxiesByServesJudge)
{
    using testing_support::LoopbackIp;
    using testing_support::ProxyBehaviour;
    const auto port = startServe();
    ASSERT_NE(port, 0);
    auto fetcher = proxy::MakeProxyFetcher();
    verify::VerifyOptions options;
    options.judgeUrl = "http://127.0.0.1:" + std::to_string(port) + std::string(verify::kJudgePath);
    const auto own = verify::AskJudge(*fetcher, options).ownAddress;
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, "127.0.0.1");

    const struct Case
    {
        ProxyBehaviour behaviour;
        platform::ProxyScheme scheme;
        verify::Anonymity anonymity;
    } cases[] = {
        { ProxyBehaviour::Socks5, platform::ProxyScheme::Socks5, verify::Anonymity::Elite },
        { ProxyBehaviour::Http, platform::ProxyScheme::Http, verify::Anonymity::Elite },
        { ProxyBehaviour::HttpTransparent, platform::ProxyScheme::Http, verify::Anonymity::Transparent },
        { ProxyBehaviour::HttpAnonymous, platform::ProxyScheme::Http, verify::Anonymity::Anonymous },
    };
    verify::Verifier verifier(*fetcher, options, *own);
    std::vector<std::unique_ptr<testing_support::TestProxy>> proxies;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        proxies.push_back(std::make_unique<testing_support::TestProxy>(
            cases[i].behaviour, LoopbackIp(0, 0, static_cast<std::uint8_t>(30 + i))));
        verifier.start(i, cases[i].scheme, proxies.back()->ip(), proxies.back()->port());
    }
    std::map<std::uint64_t, verify::VerifyResult> results;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (verifier.active() > 0 && std::chrono::steady_clock::now() < deadline)
        for (const auto& [tag, result] : verifier.poll(100ms))
            results.emplace(tag, result);
    ASSERT_EQ(results.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& r = results.at(i);
        ASSERT_TRUE(r.verified) << verify::FailureName(r.failure);
        EXPECT_EQ(verify::AnonymityName(r.anonymity), verify::AnonymityName(cases[i].anonymity));
        EXPECT_EQ(common::FormatDotted(r.exitIp), common::FormatDotted(proxies[i]->exitIp()));
    }
}

TEST_F(ServeCli, BrokenRequestsGetAnErrorAndTheConnectionEnds)
{
    const auto port = startServe();
    ASSERT_NE(port, 0);
    const struct Case
    {
        const char* why;
        std::string request;
        int status;
    } cases[] = {
        { "not HTTP", "HELLO\r\n\r\n", 400 },
        { "header too large", GetRequest("/norvane/judge", "X-Big: " + std::string(20000, 'x') + "\r\n"), 431 },
        { "body too large", "POST /norvane/judge HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n", 413 },
        { "wrong method", "DELETE /norvane/norvane.rar HTTP/1.1\r\nHost: a\r\n\r\n", 405 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HttpTestClient client;
        ASSERT_TRUE(client.connect(port));
        const auto answer = client.exchange(c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result_int(), c.status);
        if (c.status != 405) {
            EXPECT_TRUE(client.closedWithin(5s));
        }
    }
}

TEST_F(ServeCli, HeldIdleConnectionsDoNotStallOthers)
{
    const auto port = startServe();
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<HttpTestClient>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<HttpTestClient>());
        ASSERT_TRUE(idle.back()->connect(port)) << i;
    }
    // Generous limits: the point is an answer at all while the idle ones are held, not its speed.
    for (const char* path : { "/norvane/norvane.rar", "/norvane/judge" }) {
        SCOPED_TRACE(path);
        HttpTestClient client;
        ASSERT_TRUE(client.connect(port));
        const auto answer = client.exchange(GetRequest(path), 10s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result_int(), 200);
    }
}

TEST_F(ServeCli, SlowAndIdleConnectionsAreClosedAfterTheirLimits)
{
    const auto port = startServe({ "--read-timeout", "300", "--idle-timeout", "400" });
    ASSERT_NE(port, 0);
    const struct Case
    {
        const char* why;
        std::string sent;
        bool answered;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        { "nothing sent", "", false, 250ms },
        { "half a header", "GET /norvane/judge HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half", false, 250ms },
        { "idle after an answer", GetRequest("/norvane/judge"), true, 350ms },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HttpTestClient client;
        ASSERT_TRUE(client.connect(port));
        ASSERT_TRUE(client.send(c.sent));
        if (c.answered) {
            ASSERT_TRUE(client.receive());
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.closedWithin(10s));
        // Only a lower bound: the limit must not cut a connection early; late is the machine.
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
    }
}

TEST_F(ServeCli, ConnectionsPastTheCapAreClosedAtOnce)
{
    // Several loops: the count is the server's, not each loop's.
    const auto port = startServe({ "--max-connections", "3", "--threads", "4" });
    ASSERT_NE(port, 0);
    // Each held connection has had an answer, so the server counts it before the next one comes.
    std::vector<std::unique_ptr<HttpTestClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<HttpTestClient>());
        ASSERT_TRUE(held.back()->connect(port));
        ASSERT_TRUE(held.back()->exchange(GetRequest("/norvane/judge"))) << i;
    }
    HttpTestClient excess;
    ASSERT_TRUE(excess.connect(port));
    EXPECT_TRUE(excess.closedWithin(5s));
    ASSERT_TRUE(held[1]->exchange(GetRequest("/norvane/judge")));

    // A freed place takes a new connection; the server learns of the close a moment later.
    held[0]->close();
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
        HttpTestClient next;
        ASSERT_TRUE(next.connect(port));
        answered = next.exchange(GetRequest("/norvane/judge"), 5s).has_value();
        if (!answered)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(answered);
}

} // namespace

namespace {

TEST_F(ServeCli, Http10KeepsTheConnectionOnlyWhenAskedAndSaysSo)
{
    const auto port = startServe();
    ASSERT_NE(port, 0);
    {
        // As ab -k asks: the answer must say keep-alive, or the client waits for a close.
        HttpTestClient client;
        ASSERT_TRUE(client.connect(port));
        for (int i = 0; i < 3; ++i) {
            const auto answer = client.exchange("GET /norvane/judge HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
            ASSERT_TRUE(answer) << i;
            EXPECT_EQ(answer->result_int(), 200);
            EXPECT_EQ((*answer)[boost::beast::http::field::connection], "keep-alive");
            const auto date = cli::ParseHttpDate(std::string((*answer)[boost::beast::http::field::date]));
            ASSERT_TRUE(date);
            EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *date), std::chrono::minutes(1));
        }
    }
    for (const std::string request : { "GET /norvane/judge HTTP/1.0\r\n\r\n",
             "GET /norvane/judge HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" }) {
        SCOPED_TRACE(request);
        HttpTestClient client;
        ASSERT_TRUE(client.connect(port));
        const auto answer = client.exchange(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)[boost::beast::http::field::connection], "close");
        EXPECT_TRUE(client.closedWithin(5s));
    }
}

TEST_F(ServeCli, OneAddressPastItsCapIsClosedWhileOthersAreServed)
{
    const auto port = startServe({ "--max-per-client", "3", "--threads", "4" });
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<HttpTestClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<HttpTestClient>());
        ASSERT_TRUE(held.back()->connect(port, "127.0.0.7"));
        ASSERT_TRUE(held.back()->exchange(GetRequest("/norvane/judge"))) << i;
    }
    HttpTestClient excess;
    ASSERT_TRUE(excess.connect(port, "127.0.0.7"));
    EXPECT_TRUE(excess.closedWithin(5s));
    HttpTestClient other;
    ASSERT_TRUE(other.connect(port, "127.0.0.8"));
    const auto answer = other.exchange(GetRequest("/norvane/judge"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(verify::ParseJudgeAnswer(answer->body()).value_or(verify::JudgeAnswer {}).peer, "127.0.0.8");

    // A place freed takes the address's next connection; the server learns of the close a moment later.
    held[0]->close();
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
        HttpTestClient next;
        ASSERT_TRUE(next.connect(port, "127.0.0.7"));
        answered = next.exchange(GetRequest("/norvane/judge"), 5s).has_value();
        if (!answered)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(answered);
}

#ifdef __linux__
// Each loop listens on the port itself there, which the system allows only among listeners that
// all ask to share it: a second publisher on a port in use must still be refused, not share it.
TEST_F(ServeCli, ASecondPublisherOnAPortInUseIsRefused)
{
    const auto port = startServe({ "--threads", "4" });
    ASSERT_NE(port, 0);
    testing_support::ChildProcess second({ NORVANE_CLI_PATH, "serve", "--port", std::to_string(port), "--threads",
        "4", m_dir.file("feed.json") });
    const auto line = second.readLine(10s);
    EXPECT_FALSE(line) << *line; // it ends, with the reason on stderr, and never serves
    HttpTestClient client;
    ASSERT_TRUE(client.connect(port));
    EXPECT_TRUE(client.exchange(GetRequest("/norvane/judge")));
}
#endif

TEST_F(ServeCli, ALogReaderThatStopsReadingHoldsNothingUp)
{
    const auto port = startServe();
    ASSERT_NE(port, 0);
    // Nobody reads the log now. Each request logs its 4 KB path: a few hundred fill the pipe and
    // the log's own buffer many times over.
    const std::string path = "/" + std::string(4000, 'p');
    HttpTestClient client;
    ASSERT_TRUE(client.connect(port));
    for (int i = 0; i < 600; ++i) {
        const auto answer = client.exchange(GetRequest(path));
        ASSERT_TRUE(answer) << "request " << i << " was not answered";
        ASSERT_EQ(answer->result_int(), 404);
    }
    // Reading again: what was kept comes first, then the count of what was not, at the next line.
    bool noticed = false;
    for (int lines = 0; lines < 1000 && !noticed; ++lines) {
        const auto line = m_serve->readLine(1s);
        if (!line) {
            ASSERT_TRUE(client.exchange(GetRequest("/after")));
            continue;
        }
        const std::regex notice(R"(^norvane-cli: (\d+) log lines dropped \(the log's reader fell behind\)$)");
        std::smatch m;
        noticed = std::regex_match(*line, m, notice);
        if (noticed)
            EXPECT_GT(std::stoi(m[1].str()), 100);
        else
            EXPECT_TRUE(line->starts_with("127.0.0.1 GET /")) << line->substr(0, 80);
    }
    EXPECT_TRUE(noticed);
    ExpectCleanStop(*m_serve, SIGTERM);
}

} // namespace
