// A judge on 127.0.0.1 for tests: answers GET /norvane/judge as the publisher's judge does, with
// the peer it saw and every request header in the order received; 404 for any other request.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "support/LoopbackServer.h"
#include "verify/Judge.h"

namespace testing_support {

class LoopbackJudge final : public LoopbackServer
{
public:
    LoopbackJudge()
        : LoopbackServer(LoopbackIp())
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
        const std::size_t lineEnd = std::min(head.find("\r\n"), head.size());
        const std::string requestLine = "GET " + std::string(verify::kJudgePath) + " HTTP/1.1";
        if (head.substr(0, lineEnd) != requestLine) {
            sendAll(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            finish(client);
            return;
        }
        verify::JudgeAnswer answer;
        answer.peer = dotted(peerOf(client));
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
            if (name != "Host")
                answer.headers.push_back({ std::string(name), std::string(value) });
        }
        const std::string body = verify::FormatJudgeAnswer(answer);
        m_answers.fetch_add(1);
        sendAll(client,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size())
                + "\r\nConnection: close\r\n\r\n" + body);
        finish(client);
    }

    std::atomic<int> m_answers { 0 };
};

} // namespace testing_support
