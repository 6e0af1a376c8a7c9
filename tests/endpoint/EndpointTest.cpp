// The endpoint's own behaviour over a scripted opener: what clients hear, how upstreams are
// tried and benched, the limits. The tunnels through real proxies are EndpointProxyTest's.
#include "endpoint/Endpoint.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>

#include <boost/asio/post.hpp>

#include "endpoint/ClientProtocol.h"
#include "endpoint/EndpointSupport.h"
#include "support/Loopback.h"
#include "support/LoopbackHttpServer.h"

using namespace endpoint;
using namespace std::string_literals;
using testing_support::RawClient;
using testing_support::RunningEndpoint;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Upstreams by what their host name says: "direct" connects straight to the target (no proxy in
// between), "early" too, with bytes of the target's that came along with the upstream's answer,
// "dead" fails to connect, "refusing" says the target refused, "hanging" never answers.
struct ScriptedOpener
{
    std::shared_ptr<std::map<std::string, int>> calls = std::make_shared<std::map<std::string, int>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    int callsTo(const std::string& host) const
    {
        std::lock_guard lock(*mutex);
        const auto it = calls->find(host);
        return it == calls->end() ? 0 : it->second;
    }

    void operator()(const asio::any_io_executor& executor, const UpstreamProxy& upstream, const std::string& host,
        std::uint16_t port, std::chrono::milliseconds timeout, TunnelHandler handler) const
    {
        {
            std::lock_guard lock(*mutex);
            ++(*calls)[upstream.host];
        }
        auto done = [executor, handler](TunnelError error, int reply = -1) {
            asio::post(executor, [executor, handler, error, reply] {
                TunnelOutcome outcome;
                outcome.error = error;
                outcome.replyCode = reply;
                handler(outcome, tcp::socket(executor));
            });
        };
        if (upstream.host == "dead")
            return done(TunnelError::ConnectFailed);
        if (upstream.host == "refusing")
            return done(TunnelError::Refused, 5);
        if (upstream.host == "hanging") {
            auto timer = std::make_shared<asio::steady_timer>(executor, timeout);
            timer->async_wait([timer, done](const boost::system::error_code&) { done(TunnelError::TimedOut); });
            return;
        }
        auto socket = std::make_shared<tcp::socket>(executor);
        const auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host);
        const bool early = upstream.host == "early";
        socket->async_connect(tcp::endpoint(address, port), [socket, handler, early](const boost::system::error_code& ec) {
            TunnelOutcome outcome;
            outcome.error = ec ? TunnelError::ConnectFailed : TunnelError::None;
            outcome.openMs = 1;
            if (early)
                outcome.early = "early bytes|";
            handler(outcome, std::move(*socket));
        });
    }
};

UpstreamProxy upstream(const std::string& host, std::uint16_t port = 1)
{
    UpstreamProxy p;
    p.host = host;
    p.port = port;
    return p;
}

EndpointOptions privateAllowed()
{
    EndpointOptions options;
    options.allowPrivate = true;
    return options;
}

class EndpointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_web.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello from the target", "text/plain");
        });
        m_web.server().Get("/echo-host", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Host") + "|" + req.get_header_value("Proxy-Authorization") + "|"
                    + req.get_header_value("Connection"),
                "text/plain");
        });
        m_web.start();
    }

    std::uint16_t webPort() const { return static_cast<std::uint16_t>(m_web.port()); }

    std::string httpGet(RawClient& client, const std::string& path)
    {
        client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return client.readAll();
    }

    testing_support::LoopbackHttpServer m_web;
    ScriptedOpener m_opener;
};

} // namespace

TEST_F(EndpointTest, SocksAndHttpClientsReachTheTarget)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream("direct") });
    RunningEndpoint running(privateAllowed(), set, m_opener);

    RawClient socks(running.port());
    ASSERT_EQ(socks.socksConnect("127.0.0.1", webPort()), 0);
    EXPECT_NE(httpGet(socks, "/hello").find("hello from the target"), std::string::npos);

    // The greeting, the request and the tunnel's first bytes in one go.
    RawClient eager(running.port());
    std::string all = "\x05\x01\x00\x05\x01\x00\x03"s + char(9) + "localhost" + char(webPort() >> 8)
        + char(webPort() & 0xFF) + "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    eager.send(all);
    EXPECT_EQ(eager.read(12), "\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s);
    EXPECT_NE(eager.readAll().find("hello from the target"), std::string::npos);

    RawClient connect(running.port());
    connect.send("CONNECT 127.0.0.1:" + std::to_string(webPort()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(connect.read(39), "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_NE(httpGet(connect, "/hello").find("hello from the target"), std::string::npos);

    // Absolute form: the origin sees its own Host, no Proxy-Authorization, and a close.
    RawClient forward(running.port());
    forward.send("GET http://127.0.0.1:" + std::to_string(webPort())
        + "/echo-host HTTP/1.1\r\nHost: wrong\r\nProxy-Authorization: Basic " + EncodeBase64("u:p")
        + "\r\nProxy-Connection: keep-alive\r\n\r\n");
    EXPECT_NE(forward.readAll().find("127.0.0.1:" + std::to_string(webPort()) + "||close"), std::string::npos);

    const auto status = nlohmann::json::parse(running.get().statusJson());
    EXPECT_EQ(status["tunnels"], 4);
    EXPECT_EQ(status["upstreams"][0]["connections"], 4);
    EXPECT_GT(status["upstreams"][0]["bytesDown"].get<std::uint64_t>(), 100u);
}

// What the target sent along with the upstream's answer reaches the client first, after the
// reply, in either protocol, and counts as bytes down.
TEST_F(EndpointTest, TheTargetsEarlyBytesComeFirst)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream("early") });
    RunningEndpoint running(privateAllowed(), set, m_opener);

    RawClient socks(running.port());
    ASSERT_EQ(socks.socksConnect("127.0.0.1", webPort()), 0);
    const std::string viaSocks = httpGet(socks, "/hello");
    EXPECT_EQ(viaSocks.rfind("early bytes|HTTP/1.1 200", 0), 0u) << viaSocks;

    RawClient connect(running.port());
    connect.send("CONNECT 127.0.0.1:" + std::to_string(webPort()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(connect.read(39 + 12), "HTTP/1.1 200 Connection established\r\n\r\nearly bytes|");
    EXPECT_NE(httpGet(connect, "/hello").find("hello from the target"), std::string::npos);

    const auto status = nlohmann::json::parse(running.get().statusJson());
    EXPECT_EQ(status["tunnels"], 2);
    EXPECT_GT(status["upstreams"][0]["bytesDown"].get<std::uint64_t>(), 24u);
}

TEST_F(EndpointTest, DeadUpstreamsAreTriedPastAndBenched)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream("dead", 1), upstream("dead", 2), upstream("direct", 3) });
    RunningEndpoint running(privateAllowed(), set, m_opener);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RawClient client(running.port());
        ASSERT_EQ(client.socksConnect("127.0.0.1", webPort()), 0);
        EXPECT_NE(httpGet(client, "/hello").find("hello from the target"), std::string::npos);
    }
    // Both dead ones failed twice in a row within the first clients and left the set.
    EXPECT_EQ(set.activeCount(), 1u);
    EXPECT_EQ(m_opener.callsTo("dead"), 4);
    const auto status = nlohmann::json::parse(running.get().statusJson());
    EXPECT_EQ(status["upstreams"][0]["state"], "benched");
    EXPECT_EQ(status["upstreams"][2]["state"], "active");
    EXPECT_EQ(status["failures"], 0);
}

TEST_F(EndpointTest, WhatClientsHearWhenNoTunnelOpens)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> upstreams;
        std::string target;
        bool allowPrivate;
        int socksReply;
        std::string httpStatus;
        int tries; // tunnels attempted for the SOCKS client
    } cases[] = {
        { "every try fails", { "dead", "dead", "dead", "dead" }, "127.0.0.1", true, 4, "502", 3 },
        { "the target refuses", { "refusing" }, "127.0.0.1", true, 5, "502", 1 },
        { "timed out", { "hanging" }, "127.0.0.1", true, 4, "504", 1 },
        { "no upstream", {}, "127.0.0.1", true, 1, "503", 0 },
        { "loopback target", { "direct" }, "127.0.0.1", false, 2, "403", 0 },
        { "loopback name", { "direct" }, "localhost", false, 2, "403", 0 },
        { "private target", { "direct" }, "10.0.0.1", false, 2, "403", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpstreamSet set(Strategy::RoundRobin, 1);
        std::uint16_t port = 1;
        for (const auto& host : c.upstreams)
            set.add({ upstream(host, port++) });
        auto options = privateAllowed();
        options.allowPrivate = c.allowPrivate;
        options.connectTimeout = std::chrono::milliseconds(200);
        RunningEndpoint running(options, set, m_opener);

        const auto started = std::chrono::steady_clock::now();
        RawClient socks(running.port());
        EXPECT_EQ(socks.socksConnect(c.target, webPort()), c.socksReply);
        EXPECT_TRUE(socks.closedByPeer());
        EXPECT_EQ(nlohmann::json::parse(running.get().statusJson())["tries"], c.tries);

        RawClient http(running.port());
        http.send("CONNECT " + c.target + ":" + std::to_string(webPort()) + " HTTP/1.1\r\n\r\n");
        const std::string answer = http.readAll();
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.httpStatus);
        // and a line saying why
        const std::size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << answer;
        EXPECT_GT(answer.size() - body - 4, 1u) << answer;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
}

TEST_F(EndpointTest, AuthenticationWhenAsked)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream("direct") });
    auto options = privateAllowed();
    options.auth = Credentials { "alice", "s3cret" };
    RunningEndpoint running(options, set, m_opener);

    RawClient noAuth(running.port());
    noAuth.send("\x05\x01\x00"s);
    EXPECT_EQ(noAuth.read(2), "\x05\xff"s);
    EXPECT_TRUE(noAuth.closedByPeer());

    const auto socksWith = [&](const std::string& user, const std::string& password) {
        RawClient client(running.port());
        client.send("\x05\x02\x00\x02"s);
        if (client.read(2) != "\x05\x02"s)
            return -2;
        client.send("\x01"s + char(user.size()) + user + char(password.size()) + password);
        if (client.read(2) != "\x01\x00"s)
            return -1;
        return client.socksRequest("127.0.0.1", webPort());
    };
    EXPECT_EQ(socksWith("alice", "wrong"), -1);
    EXPECT_EQ(socksWith("bob", "s3cret"), -1);
    EXPECT_EQ(socksWith("alice-session-", "s3cret"), -1);
    EXPECT_EQ(socksWith("alice", "s3cret"), 0);
    EXPECT_EQ(socksWith("alice-session-one", "s3cret"), 0);

    const auto httpWith = [&](const std::string& header) {
        RawClient client(running.port());
        client.send("CONNECT 127.0.0.1:" + std::to_string(webPort()) + " HTTP/1.1\r\n" + header + "\r\n");
        return client.read(12);
    };
    EXPECT_EQ(httpWith(""), "HTTP/1.1 407");
    EXPECT_EQ(httpWith("Proxy-Authorization: Basic " + EncodeBase64("alice:nope") + "\r\n"), "HTTP/1.1 407");
    EXPECT_EQ(httpWith("Proxy-Authorization: Basic " + EncodeBase64("alice:s3cret") + "\r\n"), "HTTP/1.1 200");
    // /status asks a browser for the same pair, in its own header.
    const auto statusWith = [&](const std::string& header) {
        RawClient client(running.port());
        client.send("GET /status HTTP/1.1\r\n" + header + "\r\n");
        return client.read(12);
    };
    EXPECT_EQ(statusWith(""), "HTTP/1.1 401");
    EXPECT_EQ(statusWith("Authorization: Basic " + EncodeBase64("alice:s3cret") + "\r\n"), "HTTP/1.1 200");
    // The log never holds a password or a user name.
    for (const auto& line : running.log()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("alice"), std::string::npos) << line;
    }
}

TEST_F(EndpointTest, BadClientsAreClosedWithinTheLimits)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream("direct") });
    auto options = privateAllowed();
    options.handshakeTimeout = std::chrono::milliseconds(300);
    RunningEndpoint running(options, set, m_opener);

    // A healthy client holds its tunnel through all of it.
    RawClient healthy(running.port());
    ASSERT_EQ(healthy.socksConnect("127.0.0.1", webPort()), 0);

    RawClient garbage(running.port());
    garbage.send("\x16\x03\x01 not a proxy request"s);
    EXPECT_TRUE(garbage.closedByPeer());

    // SOCKS4 is not served: its client hears "rejected" (0x5B) and the close.
    RawClient socks4(running.port());
    socks4.send("\x04\x01\x00\x50\x7F\x00\x00\x01user\x00"s);
    EXPECT_EQ(socks4.read(8), "\x00\x5B\x00\x00\x00\x00\x00\x00"s);
    EXPECT_TRUE(socks4.closedByPeer());

    std::string greeting = "\x05\xff"s;
    for (int i = 0; i < 255; ++i)
        greeting += static_cast<char>(0x03 + i % 200); // 255 methods, none of ours
    RawClient methods(running.port());
    methods.send(greeting);
    EXPECT_EQ(methods.read(2), "\x05\xff"s);
    EXPECT_TRUE(methods.closedByPeer());

    RawClient longName(running.port());
    EXPECT_EQ(longName.socksConnect(std::string(255, 'a'), 80), 4);

    RawClient hugeHeader(running.port());
    hugeHeader.send("GET http://127.0.0.1/ HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'x'));
    EXPECT_EQ(hugeHeader.read(12), "HTTP/1.1 431");

    RawClient hugeName(running.port());
    hugeName.send("CONNECT " + std::string(300, 'a') + ".invalid:80 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(hugeName.read(12), "HTTP/1.1 400");

    const auto started = std::chrono::steady_clock::now();
    RawClient silent(running.port());
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    RawClient halfGreeting(running.port());
    halfGreeting.send("\x05\x02\x00"s);
    EXPECT_TRUE(halfGreeting.closedByPeer());

    EXPECT_NE(httpGet(healthy, "/hello").find("hello from the target"), std::string::npos);
}

TEST_F(EndpointTest, StatusAndOtherLocalRequests)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream("direct", 7) });
    auto options = privateAllowed();
    options.jsonLog = true;
    RunningEndpoint running(options, set, m_opener);
    RawClient status(running.port());
    const std::string answer = httpGet(status, "/status");
    ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
    const auto json = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    EXPECT_EQ(json["active"], 1);
    EXPECT_EQ(json["upstreams"][0]["address"], "direct:7");
    EXPECT_EQ(json["upstreams"][0]["state"], "active");
    EXPECT_EQ(json["clients"], 1); // this one

    RawClient other(running.port());
    EXPECT_EQ(httpGet(other, "/").substr(0, 12), "HTTP/1.1 404");

    {
        RawClient tunnel(running.port());
        ASSERT_EQ(tunnel.socksConnect("127.0.0.1", webPort()), 0);
        EXPECT_NE(httpGet(tunnel, "/hello").find("hello from the target"), std::string::npos);
    }
    // The tunnel's line comes when the endpoint has seen both ends close.
    const auto socksLine = [&]() -> std::optional<nlohmann::json> {
        for (const auto& line : running.log()) {
            auto entry = nlohmann::json::parse(line); // every line is JSON
            if (entry["protocol"] == "socks5")
                return entry;
        }
        return std::nullopt;
    };
    for (int i = 0; i < 200 && !socksLine(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto found = socksLine();
    ASSERT_TRUE(found);
    const auto& last = *found;
    EXPECT_EQ(last["protocol"], "socks5");
    EXPECT_EQ(last["upstream"], "direct:7");
    EXPECT_EQ(last["tries"], 1);
    EXPECT_GT(last["bytesDown"].get<int>(), 0);
}

TEST_F(EndpointTest, ClientCapAndIdleLimit)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream("direct") });
    auto options = privateAllowed();
    options.maxClients = 2;
    options.idleTimeout = std::chrono::milliseconds(300);
    RunningEndpoint running(options, set, m_opener);
    RawClient first(running.port());
    ASSERT_EQ(first.socksConnect("127.0.0.1", webPort()), 0);
    RawClient second(running.port());
    ASSERT_EQ(second.socksConnect("127.0.0.1", webPort()), 0);
    RawClient third(running.port());
    EXPECT_TRUE(third.closedByPeer());
    EXPECT_EQ(running.get().stats().turnedAway, 1u);
    // Idle tunnels end at the idle limit, and make room again.
    EXPECT_TRUE(first.closedByPeer());
    EXPECT_TRUE(second.closedByPeer());
    RawClient fourth(running.port());
    EXPECT_EQ(fourth.socksConnect("127.0.0.1", webPort()), 0);
}

TEST_F(EndpointTest, ARelayDoesNotBufferForASlowReader)
{
    // A target that accepts and never reads: whatever the client sends stays in the socket buffers
    // on the way, never in the endpoint.
    testing_support::LoopbackSocket sink(testing_support::LoopbackIp(), 8);
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream("direct") });
    RunningEndpoint running(privateAllowed(), set, m_opener);
    RawClient client(running.port());
    ASSERT_EQ(client.socksConnect("127.0.0.1", sink.port()), 0);
    testing_support::SetNonBlocking(client.fd());
    const std::string chunk(64 * 1024, 'x');
    std::size_t sent = 0;
    for (int stalls = 0; stalls < 20 && sent < (256u << 20);) {
        const auto n = ::send(client.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            stalls = 0;
        } else {
            ++stalls;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Three sockets' buffers and one relay buffer, a few MiB at most on loopback.
    EXPECT_LT(sent, 64u << 20);
}

TEST(EndpointListenTest, NonLoopbackNeedsAuth)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    for (const char* host : { "0.0.0.0", "::" }) {
        EndpointOptions options;
        options.listenHost = host;
        options.listenPort = 0;
        Endpoint endpoint(options, set, ScriptedOpener {}, {});
        const auto bound = endpoint.listen();
        ASSERT_FALSE(bound);
        EXPECT_NE(bound.error().message.find("needs --auth"), std::string::npos);
    }
    EndpointOptions options;
    options.listenHost = "0.0.0.0";
    options.listenPort = 0;
    options.auth = Credentials { "u", "p" };
    Endpoint endpoint(options, set, ScriptedOpener {}, {});
    EXPECT_TRUE(endpoint.listen());
}
