#include "cli/CliTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace cli {
namespace {

bool Ascii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every code the core hands over has words of its own in both languages: English for scripts,
// the window's Chinese with --lang zh. A new enum value without its words fails here.
TEST(CliTexts, EveryCodeHasWordsOfItsOwnInBothLanguages)
{
    const std::string url = "http://127.0.0.1:1/norvane/judge";
    std::set<std::string> english;
    std::set<std::string> chinese;
    for (int t = static_cast<int>(verify::kFirstJudgeTrouble); t <= static_cast<int>(verify::kLastJudgeTrouble); ++t) {
        SCOPED_TRACE(t);
        verify::JudgeFailure failure;
        failure.trouble = static_cast<verify::JudgeTrouble>(t);
        failure.judgeUrl = url;
        const std::string en = JudgeFailureWords(failure, Lang::En);
        const std::string zh = JudgeFailureWords(failure, Lang::Zh);
        EXPECT_TRUE(en.starts_with("verify: ")) << en;
        EXPECT_GT(JudgeFailureReason(failure).size(), 10u);
        EXPECT_TRUE(Ascii(en)) << en;
        EXPECT_TRUE(zh.starts_with("验证代理: ")) << zh;
        EXPECT_TRUE(zh.ends_with(" (" + url + ")")) << zh;
        EXPECT_TRUE(english.insert(en).second) << en;
        EXPECT_TRUE(chinese.insert(zh).second) << zh;
    }
    // The transport's own words go to scripts, never into the Chinese.
    verify::JudgeFailure down;
    down.trouble = verify::JudgeTrouble::NoAnswer;
    down.judgeUrl = url;
    down.detail = "Couldn't connect to server";
    EXPECT_EQ(JudgeFailureWords(down, Lang::En), "verify: the judge at " + url + " does not answer: " + down.detail);
    EXPECT_EQ(JudgeFailureWords(down, Lang::Zh), "验证代理: 验证服务器不可用: 验证服务器没有回答 (" + url + ")");

    english.clear();
    chinese.clear();
    for (int f = 0; f <= static_cast<int>(verify::kLastVerifyFailure); ++f) {
        SCOPED_TRACE(f);
        const auto failure = static_cast<verify::VerifyFailure>(f);
        const std::string en = VerifyFailureWords(failure, Lang::En);
        const std::string zh = VerifyFailureWords(failure, Lang::Zh);
        EXPECT_EQ(en.empty(), failure == verify::VerifyFailure::None);
        EXPECT_EQ(zh.empty(), failure == verify::VerifyFailure::None);
        EXPECT_TRUE(Ascii(en)) << en;
        EXPECT_TRUE(zh.empty() || !Ascii(zh)) << zh;
        EXPECT_TRUE(english.insert(en).second) << en;
        EXPECT_TRUE(chinese.insert(zh).second) << zh;
    }

    english.clear();
    chinese.clear();
    for (int a = 0; a <= static_cast<int>(verify::kLastAnonymity); ++a) {
        SCOPED_TRACE(a);
        const auto anonymity = static_cast<verify::Anonymity>(a);
        EXPECT_TRUE(english.insert(AnonymityWords(anonymity, Lang::En)).second);
        EXPECT_TRUE(chinese.insert(AnonymityWords(anonymity, Lang::Zh)).second);
    }
    EXPECT_FALSE(english.contains("") || chinese.contains(""));

    for (int s = 0; s <= static_cast<int>(tester::kLastReadStage); ++s) {
        SCOPED_TRACE(s);
        const auto stage = static_cast<tester::ReadStage>(s);
        EXPECT_TRUE(Ascii(StageWords(stage, Lang::En)) && !StageWords(stage, Lang::En).empty());
        EXPECT_FALSE(Ascii(StageWords(stage, Lang::Zh)));
    }
    EXPECT_EQ(StageWords(tester::ReadStage::AskingJudge, Lang::Zh), "正在连接验证服务器...");

    for (int n = 0; n <= static_cast<int>(tester::kLastReadNotice); ++n) {
        SCOPED_TRACE(n);
        const auto notice = static_cast<tester::ReadNotice>(n);
        EXPECT_TRUE(NoticeWords(notice, Lang::En).starts_with("norvane-cli: "));
        EXPECT_TRUE(Ascii(NoticeWords(notice, Lang::En)));
        EXPECT_FALSE(Ascii(NoticeWords(notice, Lang::Zh)));
    }
    EXPECT_TRUE(Ascii(PrivateLeftOutWords(3, 0, Lang::En)));
    EXPECT_NE(PrivateLeftOutWords(3, 1, Lang::Zh).find("已略去 3 个"), std::string::npos);
}

TEST(CliTexts, TheTablesVerifyColumnsSpeakAsTheWindowsList)
{
    tester::CheckedRow passed;
    passed.verify.verified = true;
    passed.verify.failure = verify::VerifyFailure::None;
    passed.verify.anonymity = verify::Anonymity::Elite;
    passed.verify.verifyMs = 42;
    passed.verify.exitIp = 0x0100007F; // 127.0.0.1 in network order
    tester::CheckedRow failed;
    failed.verify.failure = verify::VerifyFailure::TimedOut;
    failed.verify.exitIp = 0x0100007F; // what a failed check left behind is not shown

    EXPECT_EQ(VerifyCells(passed)[0], "42");
    EXPECT_EQ(VerifyCells(passed)[1], "高匿");
    EXPECT_TRUE(VerifyCells(passed)[2].starts_with("127.0.0.1")) << VerifyCells(passed)[2];
    EXPECT_EQ(VerifyCells(failed), (std::array<std::string, 3> { "超时", "-", "-" }));
    EXPECT_EQ(VerifyColumnCaption(6) + VerifyColumnCaption(7) + VerifyColumnCaption(8), "验证匿名度出口地址");
    EXPECT_EQ(VerifyColumnCaption(5), "");
}

} // namespace
} // namespace cli
