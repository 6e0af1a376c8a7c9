// serve's request path on arbitrary bytes, through the real parser and routes. The first byte
// says where the bytes are cut in two, as two reads of a socket would bring them.
//  - every answer is one whole HTTP/1.1 head with Date, a Content-Length that its body (or, for
//    HEAD, the body it stands for) matches, and a status serve knows;
//  - the bytes in two pieces get the same answers as at once (or, still waiting for more, the
//    first of them);
//  - a judge's 200 is an answer that parses, within the body's bound.
#include "cli/HttpDate.h"
#include "cli/ServeAnswer.h"
#include "cli/ServedFeed.h"
#include "support/FuzzCheck.h"
#include "verify/Judge.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kDate = "Fri, 25 Dec 2026 07:00:00 GMT";

void checkAnswer(const cli::ServeAnswer& answer)
{
    const std::string_view head = answer.head;
    FUZZ_CHECK(head.starts_with("HTTP/1.1 ") && head.ends_with("\r\n\r\n"));
    FUZZ_CHECK(head.find("\r\n\r\n") == head.size() - 4);
    FUZZ_CHECK(head.find(std::string("\r\nDate: ") + std::string(kDate) + "\r\n") != std::string_view::npos);
    const int s = answer.status;
    FUZZ_CHECK(s == 200 || s == 304 || s == 400 || s == 404 || s == 405 || s == 413 || s == 431 || s == 503);
    FUZZ_CHECK(head.substr(9, 3) == std::to_string(s));
    const std::size_t size = answer.payload ? answer.payload->size() : 0;
    if (s == 304) {
        FUZZ_CHECK(head.find("\r\nContent-Length:") == std::string_view::npos && answer.body.empty());
    } else {
        FUZZ_CHECK(head.find("\r\nContent-Length: " + std::to_string(size) + "\r\n") != std::string_view::npos);
        FUZZ_CHECK(answer.body.empty() || answer.body.size() == size);
    }
    if (s == 200 && answer.path == verify::kJudgePath && !answer.body.empty()) {
        FUZZ_CHECK(answer.body.size() <= verify::kMaxJudgeBody);
        FUZZ_CHECK(verify::ParseJudgeAnswer(answer.body).has_value());
    }
}

// What a connection gets when its bytes come in two reads.
std::string inPieces(std::string_view first, std::string_view second, const cli::ServeContext& context, bool& waiting)
{
    std::string out;
    std::string pending(first);
    bool secondIn = false;
    cli::RequestReader reader;
    for (;;) {
        std::optional<cli::ServeAnswer> answer;
        const std::size_t used = reader.put(pending, context, answer);
        FUZZ_CHECK(used <= pending.size());
        pending.erase(0, used);
        if (!answer) {
            waiting = true;
            if (secondIn)
                return out;
            pending.append(second);
            secondIn = true;
            continue;
        }
        waiting = false;
        checkAnswer(*answer);
        out.append(answer->head).append(answer->body);
        if (!answer->keepAlive)
            return out;
        reader.next();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static cli::FeedHolder* feed = [] {
        auto* holder = new cli::FeedHolder;
        holder->replace("JX feed bytes", cli::HttpTime(std::chrono::seconds(1766600000)));
        return holder;
    }();
    cli::ServeContext context;
    context.feed = feed;
    context.peer = (data[0] & 0x80) ? std::optional<std::string>() : std::optional<std::string>("127.0.0.9");
    context.date = kDate;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = bytes.empty() ? 0 : (data[0] & 0x7F) % (bytes.size() + 1);

    const std::string whole = cli::AnswerBytes(bytes, context);
    bool waiting = false;
    const std::string pieces = inPieces(bytes.substr(0, cut), bytes.substr(cut), context, waiting);
    // The parser may refuse a broken line before the header's end when it has all the bytes at
    // once, and only at the end when they came in pieces: then the pieces are still waiting.
    FUZZ_CHECK(pieces == whole || (waiting && whole.starts_with(pieces)));
    return 0;
}
