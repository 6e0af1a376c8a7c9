// AsyncOpenTunnel against scripted proxies of our own: the bytes each handshake sends, the
// replies no real server gives, and the time limits.
#include "proxy/Tunnel.h"

#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/ScriptedProxy.h"

namespace proxy {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using testing_support::Script;
using testing_support::ScriptedProxy;
using testing_support::ScriptStep;

struct Opened
{
    TunnelResult result;
    std::optional<boost::asio::ip::tcp::socket> socket;
    std::chrono::milliseconds took {};
};

Opened runOpen(boost::asio::io_context& io, const Upstream& upstream, const std::string& host, std::uint16_t port,
    std::chrono::milliseconds timeout, bool cancelAtOnce = false)
{
    Opened opened;
    const auto start = std::chrono::steady_clock::now();
    const TunnelCancel cancel = AsyncOpenTunnel(io.get_executor(), upstream, host, port, timeout,
        [&](TunnelResult result, boost::asio::ip::tcp::socket socket) {
            opened.result = std::move(result);
            opened.socket.emplace(std::move(socket));
            io.stop();
        });
    if (cancelAtOnce)
        cancel.cancel();
    io.restart();
    io.run_for(30s);
    opened.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return opened;
}

Upstream at(ProxyKind kind, std::uint16_t port, std::string user = {}, std::string password = {})
{
    return Upstream { kind, "127.0.0.1", port, std::move(user), std::move(password) };
}

std::string readExactly(boost::asio::ip::tcp::socket& socket, std::size_t n)
{
    std::string out(n, '\0');
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::buffer(out), ec);
    return ec ? std::string() : out;
}

const std::string kSocks5Ok = "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38"s;

TEST(Tunnel, Socks5WithPasswordSendsTheRfcBytesAndTakesNoTunnelByte)
{
    boost::asio::io_context io;
    const std::string connect = "\x05\x01\x00\x03\x09localhost\x00\x50"s;
    ScriptedProxy server(io,
        Script { { { 4, "\x05\x02"s }, { 1 + 1 + 4 + 1 + 6, "\x01\x00"s }, { connect.size(), kSocks5Ok + "hello" } },
            Script::End::Hold });
    Opened opened = runOpen(io, at(ProxyKind::Socks5, server.port(), "user", "secret"), "localhost", 80, 5s);
    ASSERT_EQ(opened.result.error, TunnelError::None) << opened.result.detail;
    EXPECT_EQ(server.received(), "\x05\x02\x00\x02"s + "\x01\x04user\x06secret"s + connect);
    EXPECT_EQ(opened.result.replyCode, 0);
    EXPECT_GE(opened.result.connectMs, 0);
    EXPECT_GE(opened.result.openMs, opened.result.connectMs);
    EXPECT_EQ(readExactly(*opened.socket, 5), "hello") << "the tunnel's first bytes stay in the socket";
}

TEST(Tunnel, HttpConnectHandsOnWhatCameWithTheAnswer)
{
    boost::asio::io_context io;
    ScriptedProxy server(io, Script { { { ScriptStep::kHead, "HTTP/1.1 200 Connection established\r\n\r\nEARLY" } },
                                 Script::End::Hold });
    Opened opened = runOpen(io, at(ProxyKind::Http, server.port(), "u", "p"), "127.0.0.1", 8080, 5s);
    ASSERT_EQ(opened.result.error, TunnelError::None) << opened.result.detail;
    EXPECT_EQ(opened.result.replyCode, 200);
    EXPECT_EQ(opened.result.early, "EARLY");
    EXPECT_EQ(server.received(),
        "CONNECT 127.0.0.1:8080 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(Tunnel, Socks4AndSocks4aSendTheTargetAsEachCan)
{
    boost::asio::io_context io;
    const std::string granted = "\x00\x5a\x00\x00\x00\x00\x00\x00"s;
    {
        ScriptedProxy server(io, Script { { { 9 + 10, granted } }, Script::End::Hold });
        Opened opened = runOpen(io, at(ProxyKind::Socks4a, server.port()), "localhost", 80, 5s);
        ASSERT_EQ(opened.result.error, TunnelError::None) << opened.result.detail;
        EXPECT_EQ(server.received(), "\x04\x01\x00\x50\x00\x00\x00\x01\0localhost\0"s);
    }
    {
        // SOCKS4 carries no names: "localhost" is resolved here, to 127.0.0.1.
        ScriptedProxy server(io, Script { { { 9 + 3, granted } }, Script::End::Hold });
        Opened opened = runOpen(io, at(ProxyKind::Socks4, server.port(), "bob"), "localhost", 80, 5s);
        ASSERT_EQ(opened.result.error, TunnelError::None) << opened.result.detail;
        EXPECT_EQ(server.received(), "\x04\x01\x00\x50\x7f\x00\x00\x01" "bob\0"s);
    }
}

struct HostileCase
{
    const char* name;
    ProxyKind kind;
    Script script;
    TunnelError error;
    int replyCode;
    std::string user = {};
    std::string password = {};
};

// The case by its name, in test lists and failures, not as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostileCase> hostileCases()
{
    const std::string request = "\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50"s;
    return {
        { "socks5_wants_a_password", ProxyKind::Socks5, { { { 3, "\x05\xff"s } } }, TunnelError::NeedsPassword, 0xFF },
        { "socks5_password_turned_down", ProxyKind::Socks5, { { { 4, "\x05\x02"s }, { 7, "\x01\x01"s } } },
            TunnelError::WrongPassword, 1, "us", "pw" },
        { "socks5_rules_say_no_and_close", ProxyKind::Socks5, { { { 3, "\x05\x00"s }, { request.size(), "\x05\x02"s } } },
            TunnelError::Refused, 2 },
        { "socks5_host_unreachable", ProxyKind::Socks5,
            { { { 3, "\x05\x00"s }, { request.size(), "\x05\x04\x00\x01\0\0\0\0\0\0"s } } }, TunnelError::HostUnreachable, 4 },
        { "socks5_reply_cut_short", ProxyKind::Socks5, { { { 3, "\x05\x00"s }, { request.size(), "\x05\x00\x00\x01\x7f"s } } },
            TunnelError::BadReply, 0 },
        { "socks5_reply_of_another_version", ProxyKind::Socks5, { { { 3, "\x04\x00"s } } }, TunnelError::BadReply, -1 },
        { "socks5_reply_that_never_comes", ProxyKind::Socks5, { { { 3, "\x05\x00"s } }, Script::End::Hold },
            TunnelError::TimedOut, 0 },
        { "socks5_reply_announcing_more_than_it_sends", ProxyKind::Socks5,
            { { { 3, "\x05\x00"s }, { request.size(), "\x05\x00\x00\x03\xff" "abc"s } }, Script::End::Hold },
            TunnelError::TimedOut, 0 },
        { "socks5_closed_without_a_word", ProxyKind::Socks5, { {} }, TunnelError::Other, -1 },
        { "socks4_user_id_turned_down", ProxyKind::Socks4, { { { 9, "\x00\x5d\0\0\0\0\0\0"s } } }, TunnelError::WrongPassword, 93 },
        { "socks4_answered_by_socks5", ProxyKind::Socks4, { { { 9, "\x05\xff"s } } }, TunnelError::BadReply, -1 },
        { "http_no_status_line", ProxyKind::Http, { { { ScriptStep::kHead, "<html>hello</html>\r\n\r\n" } } },
            TunnelError::BadReply, -1 },
        { "http_huge_header", ProxyKind::Http,
            { { { ScriptStep::kHead, "HTTP/1.1 200 OK\r\nX-Long: " } }, Script::End::Endless }, TunnelError::BadReply, 200 },
        { "http_answer_dripping_for_ever", ProxyKind::Http, { { { ScriptStep::kHead, "HTTP/1.1 200 OK\r\n" } }, Script::End::Hold },
            TunnelError::TimedOut, 200 },
        { "http_wants_a_password", ProxyKind::Http, { { { ScriptStep::kHead, "HTTP/1.1 407 Auth\r\n\r\n" } } },
            TunnelError::NeedsPassword, 407 },
        { "http_password_turned_down", ProxyKind::Http, { { { ScriptStep::kHead, "HTTP/1.1 407 Auth\r\n\r\n" } } },
            TunnelError::WrongPassword, 407, "u", "p" },
        { "http_connect_forbidden", ProxyKind::Http, { { { ScriptStep::kHead, "HTTP/1.0 403 Forbidden\r\n\r\n" } } },
            TunnelError::Refused, 403 },
        { "http_a_web_server", ProxyKind::Http, { { { ScriptStep::kHead, "HTTP/1.1 405 Not Allowed\r\n\r\n" } } },
            TunnelError::BadReply, 405 },
    };
}

class Hostile : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(Hostile, EndsAsAClearFailureWithinItsLimit)
{
    const HostileCase& c = GetParam();
    boost::asio::io_context io;
    ScriptedProxy server(io, c.script);
    const auto limit = 400ms;
    Opened opened = runOpen(io, at(c.kind, server.port(), c.user, c.password), "127.0.0.1", 80, limit);
    EXPECT_EQ(opened.result.error, c.error) << opened.result.detail;
    EXPECT_EQ(opened.result.replyCode, c.replyCode);
    EXPECT_FALSE(opened.socket->is_open());
    // Two stages (connect, handshake), each within the limit; far more is a stall.
    EXPECT_LT(opened.took, 2 * limit + 5s);
    if (!c.password.empty()) {
        EXPECT_EQ(opened.result.detail.find(c.password), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Proxy, Hostile, ::testing::ValuesIn(hostileCases()),
    [](const ::testing::TestParamInfo<HostileCase>& param) { return std::string(param.param.name); });

TEST(Tunnel, FailsAtOnceWhereNothingCanBeSent)
{
    boost::asio::io_context io;
    // A port nobody listens on: bind one and let it go.
    std::uint16_t closed = 0;
    {
        boost::asio::ip::tcp::acceptor probe(io, { boost::asio::ip::make_address("127.0.0.1"), 0 });
        closed = probe.local_endpoint().port();
    }
    EXPECT_EQ(runOpen(io, at(ProxyKind::Socks5, closed), "127.0.0.1", 80, 2s).result.error, TunnelError::ConnectionRefused);
    Upstream named = at(ProxyKind::Socks5, closed);
    named.host = "no-such-proxy.invalid";
    const Opened unresolved = runOpen(io, named, "127.0.0.1", 80, 2s);
    EXPECT_EQ(unresolved.result.error, TunnelError::ConnectFailed);
    EXPECT_NE(unresolved.result.detail.find("resolve"), std::string::npos) << unresolved.result.detail;

    ScriptedProxy server(io, Script { { { 4, "\x05\x02"s } } });
    const std::string over(256, 'p');
    const Opened tooLong = runOpen(io, at(ProxyKind::Socks5, server.port(), "u", over), "127.0.0.1", 80, 2s);
    EXPECT_EQ(tooLong.result.error, TunnelError::Other);
    EXPECT_EQ(tooLong.result.detail.find(over), std::string::npos);
}

TEST(Tunnel, CancelEndsItWithCancelled)
{
    boost::asio::io_context io;
    ScriptedProxy server(io, Script { {}, Script::End::Hold });
    const Opened opened = runOpen(io, at(ProxyKind::Socks5, server.port()), "127.0.0.1", 80, 10s, true);
    EXPECT_EQ(opened.result.error, TunnelError::Cancelled);
    EXPECT_LT(opened.took, 5s);
}

TEST(Tunnel, AttemptsThatNameOneProxyAtOnceShareItsLookup)
{
    boost::asio::io_context io;
    ScriptedProxy server(io, Script { { { 3, "\x05\x00"s }, { 10, kSocks5Ok } }, Script::End::Hold });
    // Names of their own, so that no other test's lookup is known yet: one leads, the others wait.
    struct Case
    {
        std::string host;
        TunnelError error;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 4; ++i)
        cases.push_back({ "localhost", TunnelError::None });
    for (int i = 0; i < 3; ++i)
        cases.push_back({ "shared-lookup.invalid", TunnelError::ConnectFailed });
    std::vector<std::optional<TunnelResult>> results(cases.size());
    std::size_t ended = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Upstream named = at(ProxyKind::Socks5, server.port());
        named.host = cases[i].host;
        AsyncOpenTunnel(io.get_executor(), named, "127.0.0.1", 80, 5s,
            [&, i](TunnelResult result, boost::asio::ip::tcp::socket) {
                results[i] = std::move(result);
                if (++ended == cases.size())
                    io.stop();
            });
    }
    io.run_for(20s);
    ASSERT_EQ(ended, cases.size()) << "an attempt never ended";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].host);
        EXPECT_EQ(results[i]->error, cases[i].error) << results[i]->detail;
        if (cases[i].error != TunnelError::None) {
            EXPECT_NE(results[i]->detail.find("resolve"), std::string::npos) << results[i]->detail;
        }
    }
}

TEST(Tunnel, AProxyNamedAgainOpensFromItsKnownAddressAndStillCancels)
{
    boost::asio::io_context io;
    ScriptedProxy server(io, Script { { { 3, "\x05\x00"s }, { 10, kSocks5Ok } }, Script::End::Hold });
    Upstream named = at(ProxyKind::Socks5, server.port());
    named.host = "localhost";
    // The first resolves the name; the others find it known and must behave the same.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Opened opened = runOpen(io, named, "127.0.0.1", 80, 5s);
        EXPECT_EQ(opened.result.error, TunnelError::None) << opened.result.detail;
    }
    const Opened cancelled = runOpen(io, named, "127.0.0.1", 80, 10s, true);
    EXPECT_EQ(cancelled.result.error, TunnelError::Cancelled);
    EXPECT_LT(cancelled.took, 5s);
}

} // namespace
} // namespace proxy
