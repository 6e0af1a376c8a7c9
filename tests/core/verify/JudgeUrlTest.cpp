#include "verify/JudgeUrl.h"

#include <gtest/gtest.h>

namespace verify {
namespace {

TEST(JudgeUrl, NamedOrBesideTheFeedAndOnlyHttp)
{
    const struct
    {
        const char* named;
        const char* dataUrl;
        const char* want; // nullptr: refused
    } cases[] = {
        { "", "http://127.0.0.1:8086/norvane/norvane.rar", "http://127.0.0.1:8086/norvane/judge" },
        { "", "HTTP://feed.invalid/a?b#c", "HTTP://feed.invalid/norvane/judge" },
        { "", "http://feed.invalid?x", "http://feed.invalid/norvane/judge" },
        { "http://judge.invalid:81/j", "http://127.0.0.1:8086/x", "http://judge.invalid:81/j" },
        // A named judge wins even over a data URL that could not name one.
        { "http://judge.invalid/j", "", "http://judge.invalid/j" },
        // The judge must see the request the proxy forwards: https hides it inside a tunnel.
        { "", "https://feed.invalid/norvane.rar", nullptr },
        { "https://judge.invalid/j", "http://127.0.0.1/", nullptr },
        { "ftp://judge.invalid/j", "", nullptr },
        { "", "", nullptr },
        { "", "127.0.0.1:8086/norvane.rar", nullptr },
        { "", "http:///norvane.rar", nullptr },
        { "http://judge.invalid/a b", "", nullptr },
        { "http://judge.invalid/\r\nX: y", "", nullptr },
        { "http://\xC5\xD0\xB9\xD9.invalid/j", "", nullptr }, // a GBK host name
        { "", "http://\xE4\xBE\x8B.invalid/feed", nullptr }, // a UTF-8 one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.named) + " | " + c.dataUrl);
        const auto got = ResolveJudgeUrl(c.named, c.dataUrl);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_FALSE(got.error().message.empty());
        }
    }
    EXPECT_FALSE(ResolveJudgeUrl("http://judge.invalid/" + std::string(kMaxJudgeUrlLength, 'a'), ""));
    EXPECT_FALSE(ResolveJudgeUrl("", "http://feed.invalid/" + std::string(kMaxJudgeUrlLength, 'a')));
}

} // namespace
} // namespace verify
