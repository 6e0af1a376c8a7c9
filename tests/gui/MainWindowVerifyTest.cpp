// The verify option in the window: reads that prove each proxy through a loopback judge that the
// feed's settings name, against proxies of our own that connect onward from exits of their own.
#include <QMessageBox>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QPushButton>
#include <QRegularExpression>

#include "common/Ipv4.h"
#include "fakes/FakeHttpClient.h"
#include "gui/GroupFrame.h"
#include "gui/MainWindowSupport.h"
#include "gui/ProgressNote.h"
#include "gui/ProxyListView.h"
#include "gui/ProxyTableModel.h"
#include "gui/TickerBox.h"
#include "gui/Clipboard.h"
#include "gui/dialogs/LeftOut.h"
#include "net/LocationDatabase.h"
#include "support/Loopback.h"
#include "support/LoopbackJudge.h"
#include "support/TestProxies.h"

namespace {

using testing_support::LoopbackIp;
using testing_support::ProxyBehaviour;

struct Fixture
{
    const char* name;
    ProxyBehaviour behaviour;
    feed::ProxyKind kind;
    const char* anonymity; // shown when it passes; nullptr: not listed
};

// Silent is the slowest: it waits for the fetch's whole time limit. The last one refuses.
const Fixture kFixtures[] = {
    { "http", ProxyBehaviour::Http, feed::ProxyKind::Http, "高匿" },
    { "transparent", ProxyBehaviour::HttpTransparent, feed::ProxyKind::Http, "透明" },
    { "anonymous", ProxyBehaviour::HttpAnonymous, feed::ProxyKind::Http, "匿名" },
    { "own page", ProxyBehaviour::OwnPage, feed::ProxyKind::Http, nullptr },
    { "garbage", ProxyBehaviour::Garbage, feed::ProxyKind::Http, nullptr },
    { "silent", ProxyBehaviour::Silent, feed::ProxyKind::Http, nullptr },
    { "socks5", ProxyBehaviour::Socks5, feed::ProxyKind::Socks5, "高匿" },
    { "password", ProxyBehaviour::Socks5Password, feed::ProxyKind::Socks5, nullptr },
    { "refusing", ProxyBehaviour::Silent, feed::ProxyKind::Http, nullptr },
};

class MainWindowVerify : public testing_support::MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        writeLocations({ { 0x7F000000, 0x7F0059FF, "本机地址" }, { 0x7F005A00, 0x7F005AFF, "测试", "代理入口" },
            { 0x7F005B00, 0x7F005BFF, "测试", "代理出口" }, { 0x7F005C00, 0x7FFFFFFF, "本机地址" } });

        feed::FeedContent content;
        content.version = feed::kProgramVersion;
        for (std::uint8_t i = 0; i < std::size(kFixtures); ++i) {
            const Fixture& f = kFixtures[i];
            const std::uint32_t entry = LoopbackIp(0, 90, static_cast<std::uint8_t>(i + 1));
            std::uint16_t port = 0;
            if (std::string_view(f.name) == "refusing") {
                m_refusing = std::make_unique<testing_support::RefusingPort>(entry);
                port = m_refusing->port();
            } else {
                m_proxies.push_back(std::make_unique<testing_support::TestProxy>(
                    f.behaviour, LoopbackIp(0, 91, static_cast<std::uint8_t>(i + 1)), entry));
                port = m_proxies.back()->port();
            }
            m_byAddress[common::FormatDotted(entry) + ':' + std::to_string(port)] = &f;
            (f.kind == feed::ProxyKind::Socks5 ? content.socks5 : content.http).push_back({ entry, port });
        }
        // Six lines: the fourth names the judge.
        content.settings
            = { "http://127.0.0.1:1/feed", "2", "3", m_judge.url(), "http://127.0.0.1:1/bbs", "http://127.0.0.1:1/" };
        http->respond(feed::BuildFeedContainer(content));
    }

    std::unique_ptr<TMain> open()
    {
        MainOptions options;
        options.http = http;
        options.screenWidth = [] { return 1280; };
        options.verify.rounds = 3;
        options.verify.fetch.connectTimeout = std::chrono::milliseconds(500);
        options.verify.fetch.totalTimeout = std::chrono::milliseconds(1500);
        options.verify.window.connectLimit = std::chrono::milliseconds(500);
        auto w = std::make_unique<TMain>(ToolWindows {}, std::move(options));
        w->Timer->stop();
        w->show();
        EXPECT_TRUE(testing_support::Settled(*w));
        return w;
    }

    static QString caption(const TMain& w, int column)
    {
        return w.List->model()->headerData(column - 1, Qt::Horizontal).toString();
    }

    // The fixtures the list shows, by name, each checked against its verdict.
    std::set<std::string> shownFixtures(const TMain& w, feed::ProxyKind kind)
    {
        std::set<std::string> names;
        for (int row = 0; row < w.List->rowCount(); ++row) {
            const std::string address = w.ResultTable->addressAndPort(row).toStdString();
            const auto found = m_byAddress.find(address);
            if (found == m_byAddress.end()) {
                ADD_FAILURE() << "not a fixture: " << address;
                continue;
            }
            const Fixture& f = *found->second;
            SCOPED_TRACE(f.name);
            names.insert(f.name);
            EXPECT_EQ(f.kind, kind);
            EXPECT_EQ(w.List->cellText(row, 2), QStringLiteral("是"));
            EXPECT_EQ(w.List->cellText(row, 4), QStringLiteral("测试 代理入口"));
            bool isNumber = false;
            EXPECT_GE(w.List->cellText(row, 5).toInt(&isNumber), 0);
            EXPECT_TRUE(isNumber) << w.List->cellText(row, 5).toStdString();
            EXPECT_EQ(w.List->cellText(row, 6), QString::fromUtf8(f.anonymity ? f.anonymity : "?"));
            // The exit's own address beside its location.
            const QString exit = w.List->cellText(row, 7);
            EXPECT_TRUE(exit.startsWith(QStringLiteral("127.0.91.")) && exit.endsWith(QStringLiteral(" 测试 代理出口")))
                << exit.toStdString();
        }
        return names;
    }

    std::shared_ptr<testing_support::FakeHttpClient> http = std::make_shared<testing_support::FakeHttpClient>();
    testing_support::NoProxyEnvironment m_noProxy;
    testing_support::LoopbackJudge m_judge;
    std::vector<std::unique_ptr<testing_support::TestProxy>> m_proxies;
    std::unique_ptr<testing_support::RefusingPort> m_refusing;
    std::map<std::string, const Fixture*> m_byAddress;
};

TEST_F(MainWindowVerify, OffAtStartBesideTheTestOption)
{
    auto w = open();
    EXPECT_FALSE(w->VerifyProxy->isChecked());
    EXPECT_TRUE(w->VerifyProxy->isCheckable());
    EXPECT_EQ(w->VerifyProxy->text(), QStringLiteral("验证代理(&V)"));
    const QList<QAction*> items = w->MN2->actions();
    const auto at = items.indexOf(w->CheckProxy);
    ASSERT_GE(at, 0);
    EXPECT_EQ(items.value(at + 1), w->VerifyProxy);
    EXPECT_FALSE(w->verifyCheckBox->isChecked());
    EXPECT_EQ(w->width(), 501);
    EXPECT_EQ(w->List->model()->columnCount(), 6);

    // The box and the menu item share the option; the list gains its columns and the window the
    // room for them, and loses both again.
    QTest::mouseClick(w->verifyCheckBox, Qt::LeftButton, {}, QPoint(6, w->verifyCheckBox->height() / 2));
    EXPECT_TRUE(w->VerifyProxy->isChecked());
    EXPECT_FALSE(w->CheckProxy->isEnabled());
    EXPECT_FALSE(w->CheckBox1->isEnabled());
    EXPECT_TRUE(w->CheckProxy->isChecked());
    EXPECT_EQ(w->List->model()->columnCount(), 9);
    EXPECT_EQ(caption(*w, 6), QStringLiteral("验证"));
    EXPECT_EQ(caption(*w, 7), QStringLiteral("匿名度"));
    EXPECT_EQ(caption(*w, 8), QStringLiteral("出口地址"));
    EXPECT_EQ(caption(*w, 9), QString());
    EXPECT_EQ(w->List->columnWidth(4), 170);
    EXPECT_GE(w->List->viewport()->width(), w->List->horizontalHeader()->sectionPosition(7) + w->List->columnWidth(7));
    w->VerifyProxy->trigger();
    EXPECT_FALSE(w->verifyCheckBox->isChecked());
    EXPECT_TRUE(w->CheckBox1->isEnabled());
    EXPECT_EQ(w->width(), 501);
    EXPECT_EQ(w->List->model()->columnCount(), 6);
}

TEST_F(MainWindowVerify, TheStatusStripSpansTheWidenedWindow)
{
    // The ticker takes the room the window gains, the right link stays at the strip's end, and
    // the narrow window gets back its own places.
    auto w = open();
    const QPoint centre = w->geometry().center();
    EXPECT_LE((centre - w->screen()->availableGeometry().center()).manhattanLength(), 1); // on the desktop
    const auto rightGap = [&] { return w->Panel1->width() - w->Label2->geometry().right(); };
    const int narrowGap = rightGap();
    for (const bool verify : { true, false }) {
        SCOPED_TRACE(verify ? "widened" : "narrow again");
        w->tickerX = 600;
        w->VerifyProxy->setChecked(verify);
        QCoreApplication::processEvents();
        const int extra = w->width() - 501;
        EXPECT_EQ(extra > 0, verify);
        EXPECT_EQ(w->Panel1->width(), w->centralWidget()->width());
        EXPECT_EQ(w->Box->geometry(), QRect(68, 1, 333 + extra, 20));
        EXPECT_EQ(w->Label2->pos(), QPoint(408 + extra, 4));
        // About its centre, both ways.
        EXPECT_LE(std::abs(w->geometry().center().x() - centre.x()), 1);
        EXPECT_EQ(rightGap(), narrowGap);
        // Where the text restarts, and where one from further right is brought back.
        EXPECT_EQ(w->tickerX, std::min(600, 330 + extra));
        w->tickerX = -w->tickerWidth - 1;
        w->TimerTimer();
        EXPECT_EQ(w->tickerX, 330 + extra);
    }
}

TEST_F(MainWindowVerify, AVerifiedReadListsOnlyWorkingProxiesWithTheirVerdicts)
{
    auto w = open();
    w->VerifyProxy->trigger();

    // What the note says while the read runs, and how far it has come.
    QSet<QString> noteTexts;
    QStringList counts;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* note = qobject_cast<TMessageForm*>(top); note && note->isVisible()) {
                noteTexts << note->findChild<QLabel*>("Label")->text();
                if (auto* detail = note->findChild<QLabel*>("Detail"); detail->isVisible())
                    counts << detail->text();
            }
    });
    watch.start(5);
    w->ReadData->trigger();
    ASSERT_TRUE(testing_support::Settled(*w));
    watch.stop();

    ASSERT_EQ(w->lastReadOutcome(), tester::ReadOutcome::Filled);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_TRUE(noteTexts.contains(QStringLiteral("正在验证代理...")))
        << QStringList(noteTexts.values()).join(',').toStdString();
    EXPECT_EQ(shownFixtures(*w, feed::ProxyKind::Http), (std::set<std::string> { "http", "transparent", "anonymous" }));
    EXPECT_EQ(caption(*w, 4), QStringLiteral("速度↓"));
    // The counts go up as checks end, and never count more verified than checked.
    ASSERT_FALSE(counts.isEmpty());
    // This judge has no key: the note says so (while the judge is asked, too short to be seen
    // here each time), then with every count.
    counts.removeAll(QStringLiteral("验证服务器的回答未签名, 只核对随机数"));
    ASSERT_FALSE(counts.isEmpty());
    const QRegularExpression countLine(QStringLiteral("^已验证 (\\d+) 个 / 已检查 (\\d+) 个 \\(回答未签名\\)$"));
    int lastChecked = 0;
    for (const QString& line : counts) {
        const auto m = countLine.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_LE(m.captured(1).toInt(), m.captured(2).toInt());
        EXPECT_LE(m.captured(1).toInt(), 3);
        EXPECT_GE(m.captured(2).toInt(), lastChecked);
        lastChecked = m.captured(2).toInt();
    }

    // The proxies left out are a click away, each with its kind and why.
    ASSERT_TRUE(w->leftOutButton->isVisible());
    ASSERT_TRUE(w->leftOutButton->isEnabled());
    EXPECT_TRUE(w->LeftOut->isEnabled());
    QTest::mouseClick(w->leftOutButton, Qt::LeftButton);
    auto* leftOut = w->findChild<gui::TLeftOutForm*>();
    ASSERT_NE(leftOut, nullptr);
    EXPECT_TRUE(leftOut->isVisible());
    EXPECT_EQ(leftOut->windowTitle(), QStringLiteral("未通过的代理"));
    std::map<std::string, QString> why;
    for (const QString& line : leftOut->text().split('\n')) {
        const QStringList parts = line.split('\t');
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        const auto found = m_byAddress.find(parts[0].toStdString());
        ASSERT_NE(found, m_byAddress.end()) << line.toStdString();
        EXPECT_EQ(parts[1], QStringLiteral("HTTP"));
        EXPECT_TRUE(why.emplace(found->second->name, parts[2]).second) << "listed once: " << line.toStdString();
    }
    EXPECT_EQ(why,
        (std::map<std::string, QString> { { "own page", QStringLiteral("不是代理") },
            { "garbage", QStringLiteral("不是代理") }, { "silent", QStringLiteral("超时") },
            { "refusing", QStringLiteral("拒绝连接") } }));
    QTest::mouseClick(leftOut->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    EXPECT_EQ(gui::Clipboard::text(), leftOut->text() + '\n');
    if (const QByteArray shot = qgetenv("NORVANE_LEFTOUT_SCREENSHOT"); !shot.isEmpty())
        leftOut->grab().save(QString::fromLocal8Bit(shot));
    leftOut->close();

    if (const QByteArray shot = qgetenv("NORVANE_VERIFY_SCREENSHOT"); !shot.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shot));

    // Ordered by anonymity, the verdicts move with their proxies: elite, anonymous, transparent.
    QHeaderView* header = w->List->horizontalHeader();
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(6) + 4, header->height() / 2));
    EXPECT_EQ(caption(*w, 7), QStringLiteral("匿名度↓"));
    QStringList order;
    for (int row = 0; row < w->List->rowCount(); ++row)
        order << w->List->cellText(row, 6);
    EXPECT_EQ(order, QStringList({ "高匿", "匿名", "透明" }));
    shownFixtures(*w, feed::ProxyKind::Http);

    w->Sock51->trigger();
    ASSERT_TRUE(testing_support::Settled(*w));
    ASSERT_EQ(w->lastReadOutcome(), tester::ReadOutcome::Filled);
    EXPECT_EQ(w->GroupBox1->title(), QStringLiteral("Sock5 :"));
    EXPECT_EQ(shownFixtures(*w, feed::ProxyKind::Socks5), (std::set<std::string> { "socks5" }));
    EXPECT_GT(m_judge.answers(), 0);
}

TEST_F(MainWindowVerify, AJudgeThatIsDownIsSaidOnce)
{
    testing_support::RefusingPort down;
    MainOptions options;
    options.http = http;
    const std::string judgeUrl = "http://127.0.0.1:" + std::to_string(down.port()) + "/norvane/judge";
    options.verify.judgeUrl = judgeUrl;
    TMain w({}, std::move(options));
    w.show();
    ASSERT_TRUE(testing_support::Settled(w));
    w.VerifyProxy->trigger();
    w.ReadData->trigger();
    ASSERT_TRUE(testing_support::Settled(w));
    EXPECT_EQ(w.lastReadOutcome(), tester::ReadOutcome::JudgeFailed);
    ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    // Chinese throughout: the transport's English stays out, the URL on a line of its own.
    EXPECT_EQ(boxes[0],
        QStringLiteral("验证代理|验证服务器不可用: 验证服务器没有回答。\n") + QString::fromStdString(judgeUrl));
    EXPECT_EQ(w.List->rowCount(), 0);

    // Shown for real, the box has the warning icon.
    gui::MessageBox::setHandler({});
    w.ReadData->trigger();
    ASSERT_TRUE(testing_support::Settled(w));
    QMessageBox* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            shown = box;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->icon(), QMessageBox::Warning);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("验证代理"));
    EXPECT_EQ(shown->text(), boxes[0].section('|', 1));
    shown->accept();
}

TEST_F(MainWindowVerify, AReadInWhichNoneHasPassedSaysSo)
{
    m_proxies[6].reset(); // the SOCKS5 proxy that passes: its port now refuses
    auto w = open();
    w->VerifyProxy->trigger();
    w->Sock51->trigger();
    ASSERT_TRUE(testing_support::Settled(*w));
    EXPECT_EQ(w->lastReadOutcome(), tester::ReadOutcome::Filled);
    EXPECT_EQ(w->List->rowCount(), 0);
    EXPECT_EQ(boxes, QStringList { QStringLiteral("验证代理|没有代理通过验证, 原因见\"未通过的代理\"。") });
    EXPECT_TRUE(w->LeftOut->isEnabled());

    // One that lists a proxy says nothing.
    w->Http1->trigger();
    ASSERT_TRUE(testing_support::Settled(*w));
    EXPECT_GT(w->List->rowCount(), 0);
    EXPECT_EQ(boxes.size(), 1);
}

} // namespace
