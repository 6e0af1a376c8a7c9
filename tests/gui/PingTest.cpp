#include "gui/dialogs/Ping.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "common/Text.h"
#include "fakes/ScriptedPinger.h"
#include "gui/MessageBox.h"
#include "gui/Wait.h"
#include "net/LocationDatabase.h"
#include "net/LocationDatabaseBuilder.h"

namespace gui {
namespace {

using testing_support::ScriptedPinger;

class PingWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        net::LocationDatabaseBuilder b;
        ASSERT_TRUE(b.add(0x7F000000, 0x7FFFFFFF, *common::Utf8ToGbk("本机"), *common::Utf8ToGbk("环回地址")));
        net::SetLocationDatabase(net::LocationDatabase(*b.build()));
        edit = form.findChild<QLineEdit*>(QStringLiteral("Edit"));
        memo = form.findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
        ASSERT_TRUE(edit && memo);
    }
    void TearDown() override
    {
        net::SetLocationDatabase({});
        MessageBox::setHandler({});
    }

    void answerFour(int ms)
    {
        for (int i = 0; i < 4; ++i)
            pinger.answer(32, 64, ms);
    }
    // Clicks, and waits for the run a click on "Ping" starts.
    void click(const char* button)
    {
        auto* b = form.findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(b) << button;
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    void settle() { ASSERT_TRUE(testing_support::WaitUntil([&] { return !form.running(); })); }

    ScriptedPinger pinger;
    TPingForm form { pinger };
    QLineEdit* edit = nullptr;
    QPlainTextEdit* memo = nullptr;
};

const QString kLoopbackRun = QStringLiteral("Ping : 127.0.0.1  [本机 环回地址]\n"
                                            "Reply : Bytes=32  TTL=64  Time=3\n"
                                            "Reply : Bytes=32  TTL=64  Time=3\n"
                                            "Reply : Bytes=32  TTL=64  Time=3\n"
                                            "Reply : Bytes=32  TTL=64  Time=3\n"
                                            "成功 : 4次 平均速度 : 3ms\n");

TEST_F(PingWindow, HasItsCaptionsAndHints)
{
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Ping"));
    EXPECT_EQ(form.size(), QSize(514, 330));
    const struct
    {
        const char* name;
        QString text;
        QString hint;
    } buttons[] = {
        { "BitBtn1", QStringLiteral("Ping"), QString() },
        { "BitBtn2", QStringLiteral("退出"), QStringLiteral("退出Ping界面") },
        { "BitBtn3", QStringLiteral("清理"), QStringLiteral("清空输入区,数据区") },
    };
    for (const auto& b : buttons) {
        auto* button = form.findChild<QPushButton*>(QString::fromLatin1(b.name));
        ASSERT_TRUE(button) << b.name;
        EXPECT_EQ(button->text(), b.text);
        EXPECT_EQ(button->toolTip(), b.hint);
    }
    EXPECT_EQ(edit->toolTip(), QStringLiteral("输入IP"));
    EXPECT_TRUE(memo->isReadOnly());
}

TEST_F(PingWindow, RunsAppendTheirLinesSeparatedByABlankLine)
{
    answerFour(3);
    pinger.answer(32, 64, 5);
    pinger.silence();
    pinger.silence();
    pinger.silence();
    edit->setText(QStringLiteral("127.0.0.1"));
    click("BitBtn1");
    EXPECT_EQ(memo->toPlainText(), kLoopbackRun);
    edit->setText(QStringLiteral("localhost"));
    click("BitBtn1");
    EXPECT_EQ(memo->toPlainText(),
        kLoopbackRun
            + QStringLiteral("\nPing : 127.0.0.1  [本机 环回地址]\n"
                             "Reply : Bytes=32  TTL=64  Time=5\n"
                             "Reply : Bytes=0  TTL=0  Time=0\n"
                             "Reply : Bytes=0  TTL=0  Time=0\n"
                             "Reply : Bytes=0  TTL=0  Time=0\n"
                             "成功 : 1次 平均速度 : 5ms\n"));
    EXPECT_TRUE(pinger.script.empty());
}

TEST_F(PingWindow, EnterStartsExactlyOneRun)
{
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    answerFour(3);
    edit->setText(QStringLiteral("127.0.0.1"));
    QTest::keyClick(edit, Qt::Key_Return);
    settle();
    EXPECT_EQ(memo->toPlainText(), kLoopbackRun);
    EXPECT_EQ(pinger.calls.size(), 4u);
}

TEST_F(PingWindow, TextsThatNameNoAddressSendNothing)
{
    // The emoji has no GBK form.
    for (const QString& text : { QStringLiteral("no-such-host.invalid"), QStringLiteral("😀"), QString() }) {
        SCOPED_TRACE(text.toStdString());
        memo->clear();
        edit->setText(text);
        click("BitBtn1");
        EXPECT_EQ(memo->toPlainText(), QStringLiteral("Ping : 255.255.255.255  [-]\nIP[255.255.255.255]错误!\n"));
    }
    EXPECT_TRUE(pinger.calls.empty());
}

TEST_F(PingWindow, ClearEmptiesBothAndFocusesTheInput)
{
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.focusWidget(), edit);
    answerFour(3);
    edit->setText(QStringLiteral("127.0.0.1"));
    click("BitBtn1");
    ASSERT_FALSE(memo->toPlainText().isEmpty());
    auto* clear = form.findChild<QPushButton*>(QStringLiteral("BitBtn3"));
    clear->setFocus();
    click("BitBtn3");
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_EQ(form.focusWidget(), edit);

    click("BitBtn2");
    EXPECT_FALSE(form.isVisible());
}

TEST_F(PingWindow, PingerErrorIsReportedInChineseAfterTheLinesSoFar)
{
    const struct
    {
        platform::PingTrouble trouble;
        QString said;
    } cases[] = {
        { platform::PingTrouble::NoSocket, QStringLiteral("不能打开ICMP套接字: 本程序没有发送Ping的权限。") },
        { platform::PingTrouble::SendFailed, QStringLiteral("不能发送Ping: 网络不通或被拒绝。") },
        { platform::PingTrouble::ReceiveFailed, QStringLiteral("不能接收Ping的回答: 网络出错。") },
        { platform::PingTrouble::None, QStringLiteral("Ping出错。") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        QStringList reported;
        MessageBox::setHandler([&](const QString&, const QString& text) { reported << text; });
        pinger.answer(32, 64, 3);
        pinger.fail("cannot open an ICMP socket: a raw socket was refused", c.trouble);
        click("BitBtn3"); // clears the lines of the case before
        edit->setText(QStringLiteral("127.0.0.1"));
        click("BitBtn1");
        EXPECT_EQ(reported, QStringList { c.said });
        EXPECT_EQ(memo->toPlainText(),
            QStringLiteral("Ping : 127.0.0.1  [本机 环回地址]\nReply : Bytes=32  TTL=64  Time=3"));
    }
}

} // namespace
} // namespace gui
