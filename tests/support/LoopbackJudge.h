// A judge on 127.0.0.1 for tests: answers GET /norvane/judge as the publisher's judge does, with
// the peer it saw, the request's nonce and every request header in the order received, signed when
// given a key; 404 for any other request.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/Signature.h"
#include "support/LoopbackServer.h"
#include "verify/Judge.h"

namespace testing_support {

// Turns each connection into one reply: serve() reads a request head, checks the request line,
// then sends either a 404 or a report of the peer address and headers. Accepting starts last in
// the constructor and stops first in the destructor, so the connection threads run only while
// m_key and m_answers exist. The counter is atomic because those threads raise it while a test may
// read it.
class LoopbackJudge final : public LoopbackServer
{
public:
    explicit LoopbackJudge(const platform::SigningKey* key = nullptr)
        : LoopbackServer(LoopbackIp())
        , m_key(key)
    {
        start();
    }
    ~LoopbackJudge() override { stop(); }

    std::string url(std::string_view path = verify::kJudgePath) const
    {
        return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }
    // Judge answers given so far.
    int answers() const { return m_answers.load(); }

private:
    void serve(NativeSocket client) override
    {
        std::string in;
        const std::size_t headLength = readHead(client, in);
        if (headLength == 0)
            return;
        const std::string_view head = std::string_view(in).substr(0, headLength - 4);
        // A head without headers has no line break left, so min() turns npos into the head's size.
        const std::size_t lineEnd = std::min(head.find("\r\n"), head.size());
        const std::string_view requestLine = head.substr(0, lineEnd);
        const std::string prefix = "GET " + std::string(verify::kJudgePath);
        // The character after the path must end it or begin a query, so a longer path sharing the
        // prefix gets 404.
        const bool judged = requestLine.starts_with(prefix) && requestLine.ends_with(" HTTP/1.1")
            && (requestLine[prefix.size()] == ' ' || requestLine[prefix.size()] == '?');
        if (!judged) {
            sendAll(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            finish(client);
            return;
        }
        verify::JudgeAnswer answer;
        answer.peer = dotted(peerOf(client));
        // 13 is "GET " (4) plus " HTTP/1.1" (9): a 29-character line leaves a 16-character target.
        answer.nonce = verify::NonceOfTarget(requestLine.substr(4, requestLine.size() - 13));
        // at rests on the line break before the next header; the last header ends at head.size(),
        // which ends the loop.
        for (std::size_t at = lineEnd; at < head.size();) {
            const std::size_t start = at + 2;
            const std::size_t end = std::min(head.find("\r\n", start), head.size());
            const std::string_view line = head.substr(start, end - start);
            at = end;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            const std::string_view name = line.substr(0, colon);
            // The comparison is case-sensitive: "host" would be kept.
            if (name != "Host")
                answer.headers.push_back({ std::string(name), std::string(value) });
        }
        std::string body = verify::FormatJudgeAnswer(answer);
        if (m_key != nullptr)
            (void)verify::SignJudgeAnswer(body, *m_key);
        // Counted before sending, so a client holding its answer already finds it in answers().
        m_answers.fetch_add(1);
        sendAll(client,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size())
                + "\r\nConnection: close\r\n\r\n" + body);
        finish(client);
    }

    // Borrowed: the key must outlive this server; null leaves answers unsigned.
    const platform::SigningKey* m_key;
    std::atomic<int> m_answers { 0 };
};

} // namespace testing_support
