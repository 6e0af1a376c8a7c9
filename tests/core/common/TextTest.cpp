#include "common/Text.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/TextCodec.h"

namespace common {
namespace {

TEST(Text, ConvertsGbkAndUtf8BothWays)
{
    EXPECT_EQ(*Utf8ToGbk("网站"), "\xCD\xF8\xD5\xBE");
    EXPECT_EQ(*Utf8ToGbk("中国 abc"), "\xD6\xD0\xB9\xFA abc");
    EXPECT_EQ(GbkToUtf8("\xD0\xC5\xCF\xA2"), "信息");
    EXPECT_EQ(GbkToUtf8("\xA1\xF1"), "●");
}

TEST(Text, BadInputIsMarkedNotFatal)
{
    EXPECT_FALSE(Utf8ToGbk("\xFF\xFE"));        // not UTF-8
    EXPECT_FALSE(Utf8ToGbk("\xF0\x9F\x98\x80")); // an emoji GBK lacks
    EXPECT_EQ(GbkToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(GbkToUtf8("x\xD6"), "x\xEF\xBF\xBD"); // lead byte at the end
}

// GBK as both builds have it: the single byte 0x80 is the euro sign, both ways, as in code page
// 936 and glibc's GBK; as a trail byte 0x80 is part of a pair.
TEST(Text, TheEuroByteConvertsAlikeEverywhere)
{
    EXPECT_EQ(GbkToUtf8("\x80"), "€");
    EXPECT_EQ(GbkToUtf8("a\x80\xD0\xC5"), "a€信");
    EXPECT_EQ(GbkToUtf8("\x81\x80"), "亐");
    EXPECT_EQ(Utf8ToGbk("5 €"), "5 \x80");
    EXPECT_EQ(Utf8ToGbk("亐"), "\x81\x80");
}

// One codec serves a whole run: a text that ended in a bad or cut sequence leaves nothing behind
// for the next, in either direction.
TEST(Text, OneCodecServesEveryCallAlike)
{
    const std::vector<std::string> gbk = {"\xD0\xC5", "x\xD6", "\xCD\xF8\xD5\xBE", "a\xFF" "b", "", "\xA1\xF1 !"};
    const std::vector<std::string> utf8 = {"网站", "\xE7\xBD", "中国", "\xF0\x9F\x98\x80", "abc", "\xFF"};
    auto shared = platform::MakeTextCodec();
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& text : gbk) {
            SCOPED_TRACE(text);
            EXPECT_EQ(shared->gbkToUtf8(text), platform::MakeTextCodec()->gbkToUtf8(text));
        }
        for (const auto& text : utf8) {
            SCOPED_TRACE(text);
            EXPECT_EQ(shared->utf8ToGbk(text), platform::MakeTextCodec()->utf8ToGbk(text));
        }
    }
    EXPECT_EQ(shared->gbkToUtf8("\xD0\xC5\xCF\xA2"), "信息");
    EXPECT_EQ(*shared->utf8ToGbk("网站"), "\xCD\xF8\xD5\xBE");
}

// Each thread converts with its own codec; none waits for or disturbs another.
TEST(Text, ThreadsConvertAtOnce)
{
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 2000; ++i) {
                if (GbkToUtf8("\xD0\xC5\xCF\xA2\xFF") != "信息\xEF\xBF\xBD" || Utf8ToGbk("中国") != "\xD6\xD0\xB9\xFA")
                    ++wrong[t];
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Text, SplitsLinesAtEveryBreak)
{
    struct Case
    {
        std::string text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"\n\r", {"", ""}},
        {"a\r", {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitLines(c.text), c.lines);
    }
}

TEST(Text, PrefixEndsOnACharacterBoundary)
{
    EXPECT_EQ(GbkPrefixLength("ab\xD6\xD0", 3), 2u);
    EXPECT_EQ(GbkPrefixLength("ab\xD6\xD0", 4), 4u);
    EXPECT_EQ(GbkPrefixLength("\x80\x80\x80", 2), 2u); // 0x80 stands alone
    EXPECT_EQ(GbkPrefixLength("a\xD6", 5), 2u);         // a dangling lead byte is one byte
    char buf[4];
    CopyGbkText(buf, sizeof buf, "a\xD6\xD0\xB9\xFA");
    EXPECT_STREQ(buf, "a\xD6\xD0");
}

} // namespace
} // namespace common
