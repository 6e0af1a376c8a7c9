// The platform HTTP client, in this process and (POSIX) in its helper program, against servers
// this test starts on loopback.
#include "app/platform/FetchHelper.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Loopback.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedEnv.h"

namespace {

using testing_support::LoopbackHttpServer;
using testing_support::HttpTestSocket;

std::string bodyText(const platform::HttpResponse& response)
{
    return std::string(response.body.begin(), response.body.end());
}

enum class Client { InProcess, Helper };

void PrintTo(Client client, std::ostream* os) { *os << (client == Client::Helper ? "Helper" : "InProcess"); }

class HttpClientTest : public ::testing::TestWithParam<Client>
{
protected:
    static std::unique_ptr<platform::HttpClient> make(Client client)
    {
#ifdef NORVANE_FETCH_PATH
        if (client == Client::Helper)
            return platform::MakeHelperHttpClient(NORVANE_FETCH_PATH);
#endif
        (void)client;
        return platform::MakeHttpClient();
    }

    testing_support::NoProxyEnvironment m_noProxy;
    std::unique_ptr<platform::HttpClient> m_client = make(GetParam());
    platform::HttpOptions m_options;
};

// The helper gives what the client in this process gives: the same tests run on both.
#ifdef NORVANE_FETCH_PATH
const Client kClients[] = { Client::InProcess, Client::Helper };
#else
const Client kClients[] = { Client::InProcess };
#endif
INSTANTIATE_TEST_SUITE_P(Clients, HttpClientTest, ::testing::ValuesIn(kClients),
    [](const ::testing::TestParamInfo<Client>& client) {
        return client.param == Client::Helper ? "Helper" : "InProcess";
    });

TEST_P(HttpClientTest, ReadsWholeAndChunkedBodiesFresh)
{
    std::string body;
    for (int i = 0; body.size() < 20000; ++i)
        body += std::to_string(i) + ',';
    std::string userAgent, cacheControl, pragma;
    LoopbackHttpServer server;
    server.server().Get("/whole", [&](const httplib::Request& req, httplib::Response& res) {
        userAgent = req.get_header_value("User-Agent");
        cacheControl = req.get_header_value("Cache-Control");
        pragma = req.get_header_value("Pragma");
        res.set_content(body, "application/octet-stream");
    });
    server.server().Get("/pieces", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            const std::size_t n = std::min<std::size_t>(1000, body.size() - offset);
            return sink.write(body.data() + offset, n);
        });
    });
    server.start();
    for (const char* path : { "/whole", "/pieces" }) {
        SCOPED_TRACE(path);
        auto r = m_client->fetch(server.url(path), m_options);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(bodyText(*r), body);
    }
    EXPECT_EQ(userAgent, "Norvane");
    EXPECT_EQ(cacheControl, "no-cache");
    EXPECT_EQ(pragma, "no-cache");
}

// The validators go out when they could not break the request, and come back from the last answer.
TEST_P(HttpClientTest, SendsValidatorsAndKeepsTheAnswers)
{
    constexpr const char* kModified = "Fri, 25 Dec 2026 07:00:00 GMT";
    std::vector<std::pair<std::string, std::string>> seen;
    LoopbackHttpServer server;
    server.server().Get("/feed", [&](const httplib::Request& req, httplib::Response& res) {
        seen.emplace_back(req.get_header_value("If-None-Match"), req.get_header_value("If-Modified-Since"));
        res.set_header("ETag", "\"v1\"");
        res.set_header("Last-Modified", kModified);
        if (req.get_header_value("If-None-Match") == "\"v1\"")
            res.status = 304;
        else
            res.set_content("the feed", "application/octet-stream");
    });
    server.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("ETag", "\"of the redirect\"");
        res.set_redirect("/feed");
    });
    server.start();

    auto fresh = m_client->fetch(server.url("/moved"), m_options);
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_EQ(fresh->status, 200);
    EXPECT_EQ(bodyText(*fresh), "the feed");
    EXPECT_EQ(fresh->etag, "\"v1\"");
    EXPECT_EQ(fresh->lastModified, kModified);

    m_options.ifNoneMatch = fresh->etag;
    m_options.ifModifiedSince = fresh->lastModified;
    auto same = m_client->fetch(server.url("/feed"), m_options);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(same->status, 304);
    EXPECT_TRUE(same->body.empty());
    EXPECT_EQ(same->etag, "\"v1\"");

    // A value that would end the header line early is not sent at all.
    m_options.ifNoneMatch = "\"v1\"\r\nX-Injected: yes";
    m_options.ifModifiedSince.clear();
    auto refused = m_client->fetch(server.url("/feed"), m_options);
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->status, 200);

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(std::string(), std::string()));
    EXPECT_EQ(seen[1], std::make_pair(std::string("\"v1\""), std::string(kModified)));
    EXPECT_EQ(seen[2], std::make_pair(std::string(), std::string()));
}

TEST_P(HttpClientTest, ErrorStatusStillGivesTheBody)
{
    LoopbackHttpServer server;
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>not here</html>", "text/html");
    });
    server.start();
    auto r = m_client->fetch(server.url("/missing"), m_options);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(bodyText(*r), "<html>not here</html>");
}

TEST_P(HttpClientTest, FetchesOnlyHttpAndHttps)
{
    for (const char* url : { "file:///etc/passwd", "ftp://127.0.0.1/feed", "gopher://127.0.0.1/", "dict://127.0.0.1/",
             "127.0.0.1/norvane/norvane.rar", "" }) {
        SCOPED_TRACE(url);
        auto r = m_client->fetch(url, m_options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, common::ErrorCode::InvalidArgument);
    }
}

TEST_P(HttpClientTest, FollowsAtMostFiveRedirectsAndOnlyToHttp)
{
    LoopbackHttpServer server;
    server.server().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const int left = std::stoi(req.matches[1]);
        if (left == 0)
            res.set_content("arrived", "text/plain");
        else
            res.set_redirect(server.url("/hop/" + std::to_string(left - 1)));
    });
    server.server().Get(
        "/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    server.server().Get(
        "/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/feed"); });
    server.start();

    auto five = m_client->fetch(server.url("/hop/5"), m_options);
    ASSERT_TRUE(five) << five.error().message;
    EXPECT_EQ(bodyText(*five), "arrived");
    struct Case
    {
        const char* path;
        common::ErrorCode code;
    } refused[] = {
        { "/hop/6", common::ErrorCode::Network },
        { "/to-file", common::ErrorCode::InvalidArgument },
        { "/to-ftp", common::ErrorCode::InvalidArgument },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        auto r = m_client->fetch(server.url(c.path), m_options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code) << r.error().message;
    }
}

TEST_P(HttpClientTest, BrokenTransfersFail)
{
    // A body cut off before its announced length.
    LoopbackHttpServer server;
    server.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            10000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0)
                    return false; // drops the connection
                return sink.write(std::string(4000, 'x').data(), 4000);
            });
    });
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'b'), "application/octet-stream");
    });
    server.start();
    auto cut = m_client->fetch(server.url("/cut"), m_options);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, common::ErrorCode::Network);

    m_options.maxBodyBytes = 4096;
    auto big = m_client->fetch(server.url("/big"), m_options);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message.find("larger than 4096"), std::string::npos) << big.error().message;

    // A port where nothing listens refuses the connection at once.
    HttpTestSocket closed(false);
    auto refused = m_client->fetch(closed.url("/norvane/norvane.rar"), m_options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, common::ErrorCode::Network);
}

// A head that announces more than the cap is refused on sight: at 4 bytes a second the body would
// pass the stall guard for a minute.
TEST_P(HttpClientTest, AnAnnouncedLengthPastTheCapIsRefusedAtOnce)
{
    testing_support::DripServer drip(std::size_t(1) << 30, std::chrono::milliseconds(250));
    m_options.maxBodyBytes = 4096;
    const auto start = std::chrono::steady_clock::now();
    auto r = m_client->fetch(drip.url("/norvane/norvane.rar"), m_options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("larger than 4096"), std::string::npos) << r.error().message;
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_P(HttpClientTest, StallGuardEndsASilentServer)
{
    // The kernel completes the handshake for the backlog; nobody ever reads or answers.
    HttpTestSocket silent(true);
    m_options.stallWindow = std::chrono::seconds(1);
    auto r = m_client->fetch(silent.url("/norvane/norvane.rar"), m_options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, common::ErrorCode::Network);
}

TEST_P(HttpClientTest, StopEndsAWaitingTransferAtOnce)
{
    // Limits far above the bound below: only the stop can end these in time.
    m_options.connectTimeout = std::chrono::seconds(60);
    m_options.stallWindow = std::chrono::seconds(60);
    HttpTestSocket silent(true); // connected, never answered
    testing_support::HangingPort hanging; // the connect itself never completes
    for (const auto delay : { std::chrono::milliseconds(0), std::chrono::milliseconds(300) }) {
#ifdef _WIN32
        if (delay.count() != 0 && testing_support::UnderWine())
            GTEST_SKIP() << "under wine, closing WinInet's handles does not end a connect or a wait for the "
                            "answer in progress; only the stop before the start is checked there";
#endif
        for (const std::string& url : { silent.url("/norvane/norvane.rar"),
                 "http://127.0.0.1:" + std::to_string(hanging.port()) + "/norvane/norvane.rar" }) {
            SCOPED_TRACE(url + " stopped after " + std::to_string(delay.count()) + " ms");
            std::stop_source stop;
            m_options.stop = stop.get_token();
            if (delay.count() == 0)
                stop.request_stop();
            std::jthread stopper([&] {
                std::this_thread::sleep_for(delay);
                stop.request_stop();
            });
            const auto start = std::chrono::steady_clock::now();
            auto r = m_client->fetch(url, m_options);
            const auto took = std::chrono::steady_clock::now() - start;
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, common::ErrorCode::Network);
            EXPECT_EQ(r.error().message, url + ": cancelled");
            EXPECT_LT(took, std::chrono::seconds(10));
        }
    }
}

// 4 bytes a second passes the stall guard; only the overall limit ends it. Unlimited, the 120
// bytes would take half a minute and then arrive whole.
TEST_P(HttpClientTest, TotalTimeLimitEndsADrippingServer)
{
    EXPECT_EQ(platform::HttpOptions {}.totalTimeLimit, std::chrono::seconds(60));
    testing_support::DripServer drip(120, std::chrono::milliseconds(250));
    m_options.totalTimeLimit = std::chrono::milliseconds(1500);
    auto r = m_client->fetch(drip.url("/norvane/norvane.rar"), m_options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, common::ErrorCode::Network);
    EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
}

TEST_P(HttpClientTest, GoesThroughTheEnvironmentsProxy)
{
#ifdef _WIN32
    GTEST_SKIP() << "WinInet takes the proxy of the system's Internet settings, not http_proxy";
#endif
    std::string target, host;
    LoopbackHttpServer proxy;
    proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        target = req.target;
        host = req.get_header_value("Host");
        res.set_content("via proxy", "text/plain");
    });
    proxy.start();
    testing_support::ScopedEnv noProxy("no_proxy", std::nullopt);
    testing_support::ScopedEnv httpProxy("http_proxy", proxy.url(""));
    // The name is never resolved here: the proxy gets it in the request line.
    auto r = m_client->fetch("http://feed.invalid/norvane/norvane.rar", m_options);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(bodyText(*r), "via proxy");
    EXPECT_EQ(target, "http://feed.invalid/norvane/norvane.rar");
    EXPECT_EQ(host, "feed.invalid");
}

} // namespace
