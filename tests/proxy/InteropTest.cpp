// The proxy client against real servers that nobody here wrote, from Debian, each started on
// loopback with a config under tests/interop and connecting onward from an exit address of its
// own, so the judge behind it sees that exit. A server that is not installed is skipped.
#include "proxy/Tunnel.h"

#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/Ipv4.h"
#include "support/LoopbackJudge.h"
#include "support/RealProxyServer.h"
#include "verify/Judge.h"

namespace proxy {
namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackJudge;
using testing_support::RealProxyServer;

enum class Target { Judge, JudgeByName, Blocked };

struct TunnelCase
{
    ProxyKind kind;
    Target target;
    std::string user;
    std::string password;
    TunnelError error;
};

struct ServerSetup
{
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* config; // under tests/interop, or ""
    std::string extra; // the variant's config lines
    const char* exit; // the address it connects onward from
    std::vector<TunnelCase> tunnels;
};

// The case by its name, in test lists and failures, not as raw bytes.
void PrintTo(const ServerSetup& c, std::ostream* os) { *os << c.name; }

const std::vector<ServerSetup>& setups()
{
    static const std::vector<ServerSetup> all = {
        { "microsocks", "/usr/bin/microsocks", { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "@EXIT@" }, "", "",
            "127.0.0.21",
            {
                { ProxyKind::Socks5, Target::Judge, "", "", TunnelError::None },
                { ProxyKind::Socks5, Target::JudgeByName, "", "", TunnelError::None },
                { ProxyKind::Socks5, Target::Judge, "u", "p", TunnelError::None }, // offered, not asked for
                { ProxyKind::Socks4, Target::Judge, "", "", TunnelError::BadReply },
            } },
        { "microsocks_password", "/usr/bin/microsocks",
            { "-i", "127.0.0.1", "-p", "@PORT@", "-b", "@EXIT@", "-u", "alice", "-P", "s3cret" }, "", "", "127.0.0.21",
            {
                { ProxyKind::Socks5, Target::Judge, "", "", TunnelError::NeedsPassword },
                { ProxyKind::Socks5, Target::Judge, "alice", "s3cret", TunnelError::None },
                { ProxyKind::Socks5, Target::Judge, "alice", "wrong", TunnelError::WrongPassword },
            } },
        { "dante", "/usr/sbin/danted", { "-f", "@CONF@", "-p", "@DIR@/danted.pid", "-N", "1" }, "danted.conf", "",
            "127.0.0.22",
            {
                { ProxyKind::Socks5, Target::Judge, "", "", TunnelError::None },
                { ProxyKind::Socks4, Target::Judge, "", "", TunnelError::None },
                { ProxyKind::Socks4, Target::JudgeByName, "", "", TunnelError::None },
                // Not SOCKS4a by name: dante takes localhost's ::1 first, where the judge does not listen.
                { ProxyKind::Socks4a, Target::Judge, "", "", TunnelError::None },
                { ProxyKind::Socks5, Target::Blocked, "", "", TunnelError::Refused },
                { ProxyKind::Socks4, Target::Blocked, "", "", TunnelError::Refused },
                { ProxyKind::Http, Target::Judge, "", "", TunnelError::Other }, // closes without a word
            } },
        { "tinyproxy", "/usr/bin/tinyproxy", { "-d", "-c", "@CONF@" }, "tinyproxy.conf", "", "127.0.0.23",
            {
                { ProxyKind::Http, Target::Judge, "", "", TunnelError::None },
                { ProxyKind::Socks5, Target::Judge, "", "", TunnelError::TimedOut }, // waits for a line
            } },
        { "tinyproxy_password", "/usr/bin/tinyproxy", { "-d", "-c", "@CONF@" }, "tinyproxy.conf", "BasicAuth alice s3cret",
            "127.0.0.23",
            {
                { ProxyKind::Http, Target::Judge, "", "", TunnelError::NeedsPassword },
                { ProxyKind::Http, Target::Judge, "alice", "s3cret", TunnelError::None },
                { ProxyKind::Http, Target::Judge, "alice", "wrong", TunnelError::WrongPassword },
            } },
        { "squid", "/usr/sbin/squid", { "-N", "-f", "@CONF@" }, "squid.conf", "", "127.0.0.24",
            {
                { ProxyKind::Http, Target::Judge, "", "", TunnelError::None },
            } },
        { "squid_connect_denied", "/usr/sbin/squid", { "-N", "-f", "@CONF@" }, "squid.conf", "http_access deny CONNECT",
            "127.0.0.24",
            {
                { ProxyKind::Http, Target::Judge, "", "", TunnelError::Refused },
            } },
    };
    return all;
}

struct Opened
{
    TunnelResult result;
    std::optional<boost::asio::ip::tcp::socket> socket;
};

Opened openThrough(boost::asio::io_context& io, const Upstream& upstream, const std::string& host, std::uint16_t port)
{
    Opened opened;
    AsyncOpenTunnel(io.get_executor(), upstream, host, port, 3s, [&](TunnelResult r, boost::asio::ip::tcp::socket s) {
        opened.result = std::move(r);
        opened.socket.emplace(std::move(s));
    });
    io.restart();
    io.run_for(20s);
    return opened;
}

// The judge's answer through an open tunnel: the peer it saw.
std::string peerThrough(boost::asio::ip::tcp::socket& socket, std::string early, std::uint16_t judgePort)
{
    const std::string request = "GET " + std::string(verify::kJudgePath) + " HTTP/1.1\r\nHost: 127.0.0.1:"
        + std::to_string(judgePort) + "\r\nConnection: close\r\n\r\n";
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(request), ec);
    std::string answer = std::move(early);
    char chunk[4096];
    for (std::size_t n; (n = socket.read_some(boost::asio::buffer(chunk), ec)) > 0 || !ec;)
        answer.append(chunk, n);
    const std::size_t body = answer.find("\r\n\r\n");
    if (body == std::string::npos)
        return "(no answer: " + answer.substr(0, 80) + ")";
    const auto parsed = verify::ParseJudgeAnswer(std::string_view(answer).substr(body + 4));
    return parsed ? parsed->peer : "(not the judge's answer)";
}

class Interop : public ::testing::TestWithParam<ServerSetup>
{
};

TEST_P(Interop, TunnelsAsTheTableSays)
{
    const ServerSetup& setup = GetParam();
    LoopbackJudge judge;
    LoopbackJudge blocked;
    RealProxyServer server(setup.program, setup.args, setup.config,
        { { "EXIT", setup.exit }, { "BLOCKED", std::to_string(blocked.port()) }, { "EXTRA", setup.extra } });
    if (!server.failure().empty())
        GTEST_SKIP() << server.failure();
    boost::asio::io_context io;
    for (const TunnelCase& c : setup.tunnels) {
        SCOPED_TRACE(std::string(KindName(c.kind)) + " as " + (c.user.empty() ? "nobody" : c.user + ":" + c.password)
            + " to target " + std::to_string(static_cast<int>(c.target)));
        const Upstream upstream { c.kind, "127.0.0.1", server.port(), c.user, c.password };
        const std::string host = c.target == Target::JudgeByName ? "localhost" : "127.0.0.1";
        const std::uint16_t port = c.target == Target::Blocked ? blocked.port() : judge.port();
        Opened opened = openThrough(io, upstream, host, port);
        EXPECT_EQ(opened.result.error, c.error)
            << TunnelErrorWords(opened.result.error, c.kind, opened.result.replyCode) << ": " << opened.result.detail;
        if (!c.password.empty()) {
            EXPECT_EQ(opened.result.detail.find(c.password), std::string::npos);
        }
        if (opened.result.error == TunnelError::None && c.error == TunnelError::None) {
            EXPECT_EQ(peerThrough(*opened.socket, opened.result.early, port), setup.exit);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Proxy, Interop, ::testing::ValuesIn(setups()),
    [](const ::testing::TestParamInfo<ServerSetup>& param) { return std::string(param.param.name); });

} // namespace
} // namespace proxy
