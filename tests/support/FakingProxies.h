// Hosts that pretend to be proxies and fake the judge's answer, as a hostile list would hold them.
// Each speaks enough SOCKS5 and HTTP-proxy (a proxied GET, or CONNECT) to take the request our
// checker sends, and then answers it its own way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/LoopbackServer.h"
#include "verify/Judge.h"

namespace testing_support {

enum class Faking {
    Canned, // two lines, the same for every request: the judge's first line and a peer
    Replay, // a real answer of the judge, fetched once at start and sent for every request
    EchoNonce, // a made-up answer that repeats the nonce it reads in the request's URL
    RewritePeer, // forwards the request to the judge and rewrites the answer's peer line
};

class FakingProxy final : public LoopbackServer
{
public:
    static constexpr std::string_view kFakePeer = "203.0.113.7";

    // judgeIp and judgePort: where the judge is, for Replay and RewritePeer (from exitIp).
    FakingProxy(Faking faking, std::uint32_t exitIp, std::uint32_t judgeIp, std::uint16_t judgePort,
        std::uint32_t listenIp = LoopbackIp())
        : LoopbackServer(listenIp)
        , m_faking(faking)
        , m_exitIp(exitIp)
        , m_judgeIp(judgeIp)
        , m_judgePort(judgePort)
    {
        if (faking == Faking::Replay)
            m_recorded = askJudge("GET " + std::string(verify::kJudgePath)
                + "?n=0123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: judge\r\nConnection: close\r\n\r\n")
                             .value_or("");
        start();
    }
    ~FakingProxy() override { stop(); }

    // Requests it answered its own way so far.
    int faked() const { return m_faked.load(); }

private:
    void serve(NativeSocket client) override
    {
        std::string in;
        if (!readAtLeast(client, in, 1))
            return;
        const std::optional<std::string> request = in[0] == '\x05' ? socksRequest(client, in) : httpRequest(client, in);
        if (!request)
            return;
        const std::optional<std::string> answer = answerTo(*request);
        if (!answer)
            return;
        m_faked.fetch_add(1);
        sendAll(client, *answer);
        finish(client);
    }

    // After a SOCKS5 greeting and CONNECT (to any address), the request that comes through.
    std::optional<std::string> socksRequest(NativeSocket client, std::string& in) const
    {
        if (!readAtLeast(client, in, 2) || !readAtLeast(client, in, 2 + std::uint8_t(in[1])))
            return std::nullopt;
        in.erase(0, 2 + std::uint8_t(in[1]));
        if (!sendAll(client, std::string_view("\x05\x00", 2)) || !readAtLeast(client, in, 5))
            return std::nullopt;
        const std::size_t end = in[3] == 1 ? 10 : in[3] == 3 ? 7 + std::uint8_t(in[4]) : 0;
        if (end == 0 || !readAtLeast(client, in, end))
            return std::nullopt;
        in.erase(0, end);
        if (!sendAll(client, std::string_view("\x05\x00\x00\x01\0\0\0\0\0\0", 10)))
            return std::nullopt;
        return head(client, in);
    }

    // A proxied GET as it came, or, after a CONNECT, the request inside the tunnel.
    std::optional<std::string> httpRequest(NativeSocket client, std::string& in) const
    {
        auto request = head(client, in);
        if (!request || !request->starts_with("CONNECT "))
            return request;
        if (!sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n"))
            return std::nullopt;
        return head(client, in);
    }

    // The next request head in in (read from fd as needed), taken off in.
    std::optional<std::string> head(NativeSocket fd, std::string& in) const
    {
        const std::size_t length = readHead(fd, in);
        if (length == 0)
            return std::nullopt;
        std::string request = in.substr(0, length);
        in.erase(0, length);
        return request;
    }

    std::optional<std::string> answerTo(const std::string& request) const
    {
        switch (m_faking) {
        case Faking::Canned:
            return response("norvane-judge 1\npeer " + std::string(kFakePeer) + "\n");
        case Faking::Replay:
            return m_recorded;
        case Faking::EchoNonce: {
            const std::string_view line = std::string_view(request).substr(0, request.find("\r\n"));
            const std::size_t from = line.find(' ') + 1;
            const std::string_view target = line.substr(from, line.rfind(' ') - from);
            verify::JudgeAnswer made(std::string(kFakePeer), {}, verify::NonceOfTarget(target));
            return response(verify::FormatJudgeAnswer(made));
        }
        case Faking::RewritePeer:
            return rewritten(request);
        }
        return std::nullopt;
    }

    // The request, in origin form and closing, sent to the judge; its answer with another peer.
    std::optional<std::string> rewritten(const std::string& request) const
    {
        const std::size_t lineEnd = request.find("\r\n");
        std::string line = request.substr(0, lineEnd);
        if (const auto scheme = line.find("http://"); scheme != std::string::npos) {
            const auto path = line.find('/', scheme + 7);
            line.erase(scheme, path - scheme);
        }
        auto answer = askJudge(line + "\r\nHost: judge\r\nConnection: close\r\n\r\n");
        if (!answer)
            return std::nullopt;
        const std::size_t bodyAt = answer->find("\r\n\r\n");
        if (bodyAt == std::string::npos)
            return std::nullopt;
        std::string body = answer->substr(bodyAt + 4);
        const std::size_t peer = body.find("\npeer ");
        if (peer == std::string::npos)
            return std::nullopt;
        const std::size_t peerEnd = body.find('\n', peer + 1);
        body.replace(peer + 6, peerEnd - peer - 6, kFakePeer);
        return response(body);
    }

    // The judge's whole answer to request (which asks it to close), from the exit address.
    std::optional<std::string> askJudge(const std::string& request) const
    {
        const NativeSocket upstream = connectFrom(m_exitIp, m_judgeIp, m_judgePort);
        if (upstream == kInvalidSocket)
            return std::nullopt;
        std::string answer;
        if (sendAll(upstream, request))
            while (readSome(upstream, answer)) { }
        CloseSocket(upstream);
        if (answer.empty())
            return std::nullopt;
        return answer;
    }

    static std::string response(const std::string& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
    }

    const Faking m_faking;
    const std::uint32_t m_exitIp;
    const std::uint32_t m_judgeIp;
    const std::uint16_t m_judgePort;
    std::optional<std::string> m_recorded;
    std::atomic<int> m_faked { 0 };
};

} // namespace testing_support
