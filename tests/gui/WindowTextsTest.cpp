#include "gui/WindowTexts.h"
#include "proxy/Listener.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

namespace gui {
namespace {

// No Latin word of the core's or the transport's may reach a box: the window speaks Chinese.
bool HasLatinWord(const QString& text)
{
    return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}")));
}

// Every code the core hands over has Chinese words of the window's own. A new enum value without
// its words fails here.
TEST(WindowTexts, EveryCodeHasChineseWordsOfItsOwn)
{
    QSet<QString> seen;
    for (int t = static_cast<int>(verify::kFirstJudgeTrouble); t <= static_cast<int>(verify::kLastJudgeTrouble); ++t) {
        SCOPED_TRACE(t);
        verify::JudgeFailure failure;
        failure.trouble = static_cast<verify::JudgeTrouble>(t);
        failure.detail = "Failed to connect to 127.0.0.1 port 1: Couldn't connect to server";
        const QString text = JudgeFailureText(failure);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(HasLatinWord(text)) << text.toStdString();
        EXPECT_FALSE(seen.contains(text)) << text.toStdString();
        seen.insert(text);
    }

    seen.clear();
    for (int f = 0; f <= static_cast<int>(verify::kLastVerifyFailure); ++f) {
        SCOPED_TRACE(f);
        const auto failure = static_cast<verify::VerifyFailure>(f);
        const QString text = VerifyFailureText(failure);
        EXPECT_EQ(text.isEmpty(), failure == verify::VerifyFailure::None);
        EXPECT_FALSE(HasLatinWord(text)) << text.toStdString();
        EXPECT_FALSE(seen.contains(text)) << text.toStdString();
        seen.insert(text);
    }

    seen.clear();
    for (int a = 0; a <= static_cast<int>(verify::kLastAnonymity); ++a) {
        const QString text = AnonymityText(static_cast<verify::Anonymity>(a));
        EXPECT_FALSE(text.isEmpty() || HasLatinWord(text) || seen.contains(text)) << a;
        seen.insert(text);
    }

    for (int s = 0; s <= static_cast<int>(tester::kLastReadStage); ++s) {
        const QString text = StageText(static_cast<tester::ReadStage>(s));
        EXPECT_FALSE(text.isEmpty() || HasLatinWord(text)) << s;
    }
    EXPECT_EQ(StageText(tester::ReadStage::Verifying), QStringLiteral("正在验证代理..."));
    for (int n = 0; n <= static_cast<int>(tester::kLastReadNotice); ++n) {
        const QString text = NoticeText(static_cast<tester::ReadNotice>(n));
        EXPECT_FALSE(text.isEmpty() || HasLatinWord(text)) << n;
    }

    seen.clear();
    for (int l = static_cast<int>(proxy::kFirstListenTrouble); l <= static_cast<int>(proxy::kLastListenTrouble); ++l) {
        const QString text = LocalProxyErrorText(common::MakeError(common::ErrorCode::IoError, "cannot listen", l));
        EXPECT_FALSE(HasLatinWord(text) || seen.contains(text)) << l << text.toStdString();
        seen.insert(text);
    }
}

} // namespace
} // namespace gui
