// What serve answers to request bytes, through its parser and routes, without sockets.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "cli/HttpDate.h"
#include "cli/ServeAnswer.h"
#include "cli/ServedFeed.h"
#include "verify/Judge.h"

namespace {

using cli::AnswerBytes;
using cli::ServeContext;

constexpr std::string_view kDate = "Fri, 25 Dec 2026 07:00:00 GMT";

struct Answer
{
    int status = 0;
    std::multimap<std::string, std::string> fields; // names in lower case
    std::string body;

    std::string field(const std::string& name) const
    {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string("(none)") : it->second;
    }
};

// Splits serve's output into answers; bodies by Content-Length, none after HEAD or for 304.
std::vector<Answer> Split(std::string_view bytes, bool head = false)
{
    std::vector<Answer> answers;
    while (!bytes.empty()) {
        const auto end = bytes.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "a head without its end: " << bytes;
            break;
        }
        Answer answer;
        std::string_view header = bytes.substr(0, end);
        bytes.remove_prefix(end + 4);
        const auto lineEnd = header.find("\r\n");
        const std::string_view statusLine = header.substr(0, lineEnd);
        EXPECT_TRUE(statusLine.starts_with("HTTP/1.1 ")) << statusLine;
        answer.status = std::stoi(std::string(statusLine.substr(9, 3)));
        header = lineEnd == std::string_view::npos ? std::string_view() : header.substr(lineEnd + 2);
        while (!header.empty()) {
            const auto next = header.find("\r\n");
            const std::string_view line = header.substr(0, next);
            const auto colon = line.find(": ");
            std::string name(line.substr(0, colon));
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            answer.fields.emplace(name, std::string(line.substr(colon + 2)));
            header = next == std::string_view::npos ? std::string_view() : header.substr(next + 2);
        }
        if (!head && answer.status != 304) {
            const std::size_t length = std::stoul(answer.field("content-length"));
            answer.body = std::string(bytes.substr(0, length));
            bytes.remove_prefix(std::min(length, bytes.size()));
        }
        answers.push_back(std::move(answer));
    }
    return answers;
}

class ServeAnswerTest : public ::testing::Test
{
protected:
    ServeAnswerTest()
    {
        m_feed.replace("JX feed bytes", cli::HttpTime(std::chrono::seconds(1766600000)));
        m_context.feed = &m_feed;
        m_context.peer = "127.0.0.9";
        m_context.date = kDate;
    }

    std::vector<Answer> answers(const std::string& bytes, bool head = false)
    {
        return Split(AnswerBytes(bytes, m_context), head);
    }

    cli::FeedHolder m_feed;
    ServeContext m_context;
};

TEST_F(ServeAnswerTest, KeepAliveAsEachVersionAsksForIt)
{
    const struct Case
    {
        const char* why;
        std::string request;
        std::string connection; // the answer's Connection header
        std::size_t answers; // to the request sent twice on one connection
    } cases[] = {
        { "1.0 asking to keep it", "GET /norvane/judge HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "keep-alive", 2 },
        { "1.0 plain", "GET /norvane/judge HTTP/1.0\r\n\r\n", "close", 1 },
        { "1.1 plain", "GET /norvane/judge HTTP/1.1\r\nHost: a\r\n\r\n", "(none)", 2 },
        { "1.1 closing", "GET /norvane/judge HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "close", 1 },
        { "1.0 feed kept", "GET /norvane/norvane.rar HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", 2 },
        { "1.0 404 kept", "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto got = answers(c.request + c.request);
        ASSERT_EQ(got.size(), c.answers);
        for (const auto& answer : got) {
            EXPECT_EQ(answer.field("connection"), c.connection);
            EXPECT_EQ(answer.field("date"), kDate);
        }
    }
}

TEST_F(ServeAnswerTest, HostMustBeThereOnceIn11AndNeverTwice)
{
    const struct Case
    {
        const char* why;
        std::string request;
        int status;
    } cases[] = {
        { "1.1 without Host", "GET /norvane/judge HTTP/1.1\r\nUser-Agent: x\r\n\r\n", 400 },
        { "1.1 with two", "GET /norvane/judge HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400 },
        { "1.0 with two", "GET /norvane/norvane.rar HTTP/1.0\r\nHost: a\r\nhost: a\r\n\r\n", 400 },
        { "1.0 without", "GET /norvane/norvane.rar HTTP/1.0\r\n\r\n", 200 },
        { "1.1 with one", "GET /norvane/norvane.rar HTTP/1.1\r\nHost: a\r\n\r\n", 200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A second request behind a refused one is never read.
        const auto got = answers(c.request + "GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].field("connection"), "close");
        }
    }
}

TEST_F(ServeAnswerTest, EveryAnswerIsDated)
{
    const std::string big(20000, 'x');
    for (const std::string& request : std::vector<std::string> {
             "GET /norvane/norvane.rar HTTP/1.1\r\nHost: a\r\n\r\n",
             "GET /norvane/judge HTTP/1.1\r\nHost: a\r\n\r\n",
             "GET /elsewhere HTTP/1.1\r\nHost: a\r\n\r\n",
             "PUT /norvane/judge HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n",
             "POST /norvane/judge HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n",
             "GET /norvane/judge HTTP/1.1\r\nHost: a\r\nX: " + big + "\r\n\r\n",
             "NOT HTTP\r\n\r\n",
         }) {
        SCOPED_TRACE(request.substr(0, 40));
        const auto got = answers(request);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].field("date"), kDate);
    }
}

TEST_F(ServeAnswerTest, TheJudgeCountsTheHeadersItLeavesOut)
{
    std::string request = "GET /norvane/judge HTTP/1.1\r\nHost: a\r\n";
    for (std::size_t i = 0; i < verify::kMaxJudgeHeaders; ++i)
        request += "X-" + std::to_string(i) + ": v\r\n";
    request += "X-Forwarded-For: 10.0.0.1\r\nVia: 1.1 x\r\n\r\n";
    const auto got = answers(request);
    ASSERT_EQ(got.size(), 1u);
    const auto judged = verify::ParseJudgeAnswer(got[0].body);
    ASSERT_TRUE(judged) << got[0].body;
    EXPECT_EQ(judged->headers.size(), verify::kMaxJudgeHeaders);
    EXPECT_EQ(judged->omitted, 2u);
}

TEST_F(ServeAnswerTest, TheFeedCarriesValidatorsAndAnswersConditionals)
{
    const auto plain = answers("GET /norvane/norvane.rar HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(plain[0].status, 200);
    EXPECT_EQ(plain[0].body, "JX feed bytes");
    const std::string tag = plain[0].field("etag");
    const std::string modified = plain[0].field("last-modified");
    EXPECT_EQ(tag, cli::FeedHolder::TagOf("JX feed bytes"));
    EXPECT_TRUE(tag.starts_with('"') && tag.ends_with('"') && tag.size() > 2) << tag;
    EXPECT_EQ(modified, cli::FormatHttpDate(cli::HttpTime(std::chrono::seconds(1766600000))));
    EXPECT_EQ(plain[0].field("content-type"), "application/octet-stream");

    const std::string earlier = cli::FormatHttpDate(cli::HttpTime(std::chrono::seconds(1766599999)));
    const std::string later = cli::FormatHttpDate(cli::HttpTime(std::chrono::seconds(1766600001)));
    const struct Case
    {
        const char* why;
        std::string headers;
        int status;
    } cases[] = {
        { "the tag", "If-None-Match: " + tag + "\r\n", 304 },
        { "the tag, weak, in a list", "If-None-Match: \"other\", W/" + tag + "\r\n", 304 },
        { "any", "If-None-Match: *\r\n", 304 },
        { "another tag", "If-None-Match: \"other\"\r\n", 200 },
        { "another tag decides over a date that matches",
            "If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", 200 },
        { "the date", "If-Modified-Since: " + modified + "\r\n", 304 },
        { "a later date", "If-Modified-Since: " + later + "\r\n", 304 },
        { "an earlier date", "If-Modified-Since: " + earlier + "\r\n", 200 },
        { "a date that is none", "If-Modified-Since: yesterday\r\n", 200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        for (const char* method : { "GET", "HEAD" }) {
            SCOPED_TRACE(method);
            const bool head = std::string_view(method) == "HEAD";
            const auto got = answers(
                std::string(method) + " /norvane/norvane.rar HTTP/1.1\r\nHost: a\r\n" + c.headers + "\r\n", head);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].status, c.status);
            EXPECT_EQ(got[0].field("etag"), tag);
            EXPECT_EQ(got[0].field("last-modified"), modified);
            EXPECT_EQ(got[0].body, c.status == 200 && !head ? "JX feed bytes" : "");
            if (head && c.status == 200) {
                EXPECT_EQ(got[0].field("content-length"), "13");
            }
        }
    }

    // New bytes, a new tag; the same bytes again keep the tag and the date that are out.
    m_feed.replace("JX newer bytes", cli::HttpTime(std::chrono::seconds(1766600100)));
    const auto changed = answers("GET /norvane/norvane.rar HTTP/1.1\r\nHost: a\r\nIf-None-Match: " + tag + "\r\n\r\n");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].status, 200);
    EXPECT_NE(changed[0].field("etag"), tag);
    const auto copy = m_feed.current();
    m_feed.replace("JX newer bytes", cli::HttpTime(std::chrono::seconds(1766600200)));
    EXPECT_EQ(m_feed.current(), copy);
}

TEST(HttpDate, WritesImfFixdateAndReadsAllThreeForms)
{
    const cli::HttpTime time(std::chrono::seconds(784111777));
    EXPECT_EQ(cli::FormatHttpDate(time), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(cli::FormatHttpDate(cli::HttpTime(std::chrono::seconds(951782400))), "Tue, 29 Feb 2000 00:00:00 GMT");
    for (const char* text : { "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994" }) {
        SCOPED_TRACE(text);
        const auto parsed = cli::ParseHttpDate(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, time);
    }
    for (const char* text : { "", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 31 Nov 1994 08:49:37 GMT",
             "Sun, 06 Now 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 GMT",
             "Sun, 06 Nov 94 08:49:37 GMT", "Sun Nov 6 08:49:37 1994x", "1994-11-06T08:49:37Z" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(cli::ParseHttpDate(text));
    }
}

} // namespace
