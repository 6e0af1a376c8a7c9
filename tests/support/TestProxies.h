// Proxies of our own on loopback, one behaviour each, for the checks that fetch through a proxy.
// Each connects onward from an exit address of its own (127.0.0.x), so that the server behind it
// sees another client than the one that talks to the proxy, as on the internet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "support/LoopbackServer.h"

namespace testing_support {

enum class ProxyBehaviour {
    Socks5, // SOCKS5 without authentication: CONNECT to an IPv4 address or to the name "localhost"
    Socks5Password, // SOCKS5 that takes only a user name and password, and no pair we could know
    HttpPassword, // an HTTP proxy that answers every request, CONNECT too, with 407
    Http, // a plain proxied GET with an absolute URI, and CONNECT; the request passes unchanged
    HttpTransparent, // as Http, and tells the server the client's address in X-Forwarded-For
    HttpAnonymous, // as Http, and adds Via
    Garbage, // answers whatever comes with bytes of no protocol
    Silent, // accepts and reads, never answers
    OwnPage, // answers every request with a 200 page of its own
    EndlessBody, // answers 200 and streams a body that never ends
};

// One proxy, listening on listenIp at a free port from construction until destruction.
class TestProxy final : public LoopbackServer
{
public:
    static constexpr std::string_view kGarbage = "\x7f\x01garbage\xff\xfe from no protocol\r\n\r\n";
    static constexpr std::string_view kOwnPage = "<html><body>Welcome to my web site</body></html>";

    TestProxy(ProxyBehaviour behaviour, std::uint32_t exitIp, std::uint32_t listenIp = LoopbackIp())
        : LoopbackServer(listenIp)
        , m_behaviour(behaviour)
        , m_exitIp(exitIp)
    {
        start();
    }
    ~TestProxy() override { stop(); }

    ProxyBehaviour behaviour() const { return m_behaviour; }
    // The address it connects onward from: what a server behind it sees.
    std::uint32_t exitIp() const { return m_exitIp; }

private:
    // "a.b.c.d" or "localhost", the only name these fixtures resolve.
    static std::optional<std::uint32_t> resolve(std::string_view host)
    {
        if (host == "localhost")
            return LoopbackIp();
        in_addr addr {};
        const std::string text(host);
        if (::inet_pton(AF_INET, text.c_str(), &addr) != 1)
            return std::nullopt;
        std::uint32_t ip;
        std::memcpy(&ip, &addr, 4);
        return ip;
    }

    void serve(NativeSocket client) override
    {
        switch (m_behaviour) {
        case ProxyBehaviour::Socks5:
        case ProxyBehaviour::Socks5Password:
            serveSocks(client);
            return;
        case ProxyBehaviour::Http:
        case ProxyBehaviour::HttpTransparent:
        case ProxyBehaviour::HttpAnonymous:
            serveHttp(client);
            return;
        case ProxyBehaviour::HttpPassword: {
            std::string request;
            if (readHead(client, request) != 0)
                sendAll(client,
                    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                    "Content-Length: 0\r\n\r\n");
            finish(client);
            return;
        }
        case ProxyBehaviour::Silent:
            drain(client);
            return;
        case ProxyBehaviour::Garbage:
        case ProxyBehaviour::OwnPage: {
            std::string request;
            if (!readSome(client, request))
                return;
            const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                + std::to_string(kOwnPage.size()) + "\r\n\r\n" + std::string(kOwnPage);
            sendAll(client, m_behaviour == ProxyBehaviour::Garbage ? kGarbage : std::string_view(page));
            finish(client);
            return;
        }
        case ProxyBehaviour::EndlessBody: {
            std::string request;
            if (!readSome(client, request) || !sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"))
                return;
            const std::string chunk(16384, 'x');
            while (sendAll(client, chunk)) { }
            return;
        }
        }
    }

    // RFC 1928, and RFC 1929 for the password exchange.
    void serveSocks(NativeSocket client) const
    {
        std::string in;
        if (!readAtLeast(client, in, 2) || in[0] != 5 || !readAtLeast(client, in, 2 + std::uint8_t(in[1])))
            return;
        const std::string_view methods = std::string_view(in).substr(2, std::uint8_t(in[1]));
        if (m_behaviour == ProxyBehaviour::Socks5Password) {
            if (methods.find('\x02') == std::string_view::npos) {
                sendAll(client, std::string_view("\x05\xff", 2));
                return;
            }
            sendAll(client, std::string_view("\x05\x02", 2));
            in.erase(0, 2 + methods.size());
            if (!readAtLeast(client, in, 2) || !readAtLeast(client, in, 3 + std::uint8_t(in[1])))
                return;
            const std::size_t userEnd = 2 + std::uint8_t(in[1]);
            if (readAtLeast(client, in, userEnd + 1 + std::uint8_t(in[userEnd])))
                sendAll(client, std::string_view("\x01\x01", 2)); // no pair is good enough
            return;
        }
        if (methods.find('\0') == std::string_view::npos) {
            sendAll(client, std::string_view("\x05\xff", 2));
            return;
        }
        sendAll(client, std::string_view("\x05\x00", 2));
        in.erase(0, 2 + methods.size());

        auto reply = [&](char code) {
            std::string answer("\x05\x00\x00\x01\0\0\0\0\0\0", 10);
            answer[1] = code;
            return sendAll(client, answer);
        };
        if (!readAtLeast(client, in, 5))
            return;
        if (in[1] != 1) {
            reply(7); // only CONNECT
            return;
        }
        std::optional<std::uint32_t> ip;
        std::size_t portAt = 0;
        switch (in[3]) {
        case 1:
            if (!readAtLeast(client, in, 10))
                return;
            ip.emplace();
            std::memcpy(&*ip, in.data() + 4, 4);
            portAt = 8;
            break;
        case 3:
            portAt = 5 + std::uint8_t(in[4]);
            if (!readAtLeast(client, in, portAt + 2))
                return;
            ip = resolve(std::string_view(in).substr(5, std::uint8_t(in[4])));
            break;
        default:
            reply(8); // address type not supported
            return;
        }
        if (!ip) {
            reply(4); // host unreachable
            return;
        }
        const auto port = static_cast<std::uint16_t>(std::uint8_t(in[portAt]) << 8 | std::uint8_t(in[portAt + 1]));
        const NativeSocket upstream = connectFrom(m_exitIp, *ip, port);
        if (upstream == kInvalidSocket) {
            reply(5);
            return;
        }
        if (reply(0))
            relay(client, upstream);
        CloseSocket(upstream);
    }

    void serveHttp(NativeSocket client) const
    {
        std::string in;
        const std::size_t headLength = readHead(client, in);
        if (headLength == 0)
            return;
        const std::size_t headEnd = headLength - 4;
        const std::size_t lineEnd = in.find("\r\n");
        const std::string_view line = std::string_view(in).substr(0, lineEnd);
        const std::size_t space1 = line.find(' ');
        const std::size_t space2 = line.rfind(' ');
        if (space1 == std::string_view::npos || space2 == space1) {
            sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const std::string_view method = line.substr(0, space1);
        std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
        const std::string_view version = line.substr(space2 + 1);

        std::string_view authority = target;
        std::string_view path;
        const bool tunnel = method == "CONNECT";
        if (!tunnel) {
            if (!target.starts_with("http://")) {
                sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            authority = target.substr(7);
            const std::size_t slash = authority.find('/');
            path = slash == std::string_view::npos ? std::string_view("/") : authority.substr(slash);
            authority = authority.substr(0, std::min(slash, authority.size()));
        }
        const std::size_t colon = authority.rfind(':');
        const std::string_view host = authority.substr(0, colon);
        std::uint16_t port = 80;
        if (colon != std::string_view::npos)
            port = static_cast<std::uint16_t>(std::atoi(std::string(authority.substr(colon + 1)).c_str()));
        const std::optional<std::uint32_t> ip = resolve(host);
        const NativeSocket upstream = ip ? connectFrom(m_exitIp, *ip, port) : kInvalidSocket;
        if (upstream == kInvalidSocket) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        bool ready;
        if (tunnel) {
            ready = sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")
                && sendAll(upstream, std::string_view(in).substr(headEnd + 4));
        } else {
            std::string head = std::string(method) + ' ' + std::string(path) + ' ' + std::string(version);
            head.append(in, lineEnd, headEnd - lineEnd); // the header lines as they came, each after CR LF
            if (m_behaviour == ProxyBehaviour::HttpTransparent) {
                head += "\r\nX-Forwarded-For: " + dotted(peerOf(client));
            } else if (m_behaviour == ProxyBehaviour::HttpAnonymous) {
                head += "\r\nVia: 1.1 norvane-test-proxy";
            }
            head += "\r\n\r\n";
            head.append(in, headEnd + 4);
            ready = sendAll(upstream, head);
        }
        if (ready)
            relay(client, upstream);
        CloseSocket(upstream);
    }

    const ProxyBehaviour m_behaviour;
    const std::uint32_t m_exitIp;
};

} // namespace testing_support
