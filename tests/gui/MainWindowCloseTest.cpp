// The window while its worker runs: a close ends everything at any moment of a load or a read,
// and the list keeps its rows (and its greyed commands) until the read has new ones.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include "common/Ipv4.h"
#include "feed/SettingsFile.h"
#include "gui/MainWindowSupport.h"
#include "gui/ProgressNote.h"
#include "gui/ProxyListView.h"
#include "gui/ProxyTableModel.h"
#include "gui/dialogs/Ping.h"
#include "platform/Pinger.h"
#include "support/Loopback.h"
#include "support/LoopbackJudge.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HangingPort;
using testing_support::LoopbackIp;
using testing_support::Settled;
using testing_support::WaitUntil;

// Waits on the stop like a transfer that never ends would, and fails every first fetch.
class StuckHttpClient final : public platform::HttpClient
{
public:
    common::Result<platform::HttpResponse> fetch(std::string_view, const platform::HttpOptions& options) override
    {
        if (m_calls++ == 0)
            return common::MakeError(common::ErrorCode::Network, "no answer");
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, options.stop, 60s, [] { return false; });
        return common::MakeError(common::ErrorCode::Network, "cancelled");
    }

private:
    std::atomic<int> m_calls { 0 };
};

// An echo that is never answered: it waits out its time limit unless stopped.
class UnansweredPinger final : public platform::Pinger
{
public:
    common::Result<platform::EchoReply> echo(std::uint32_t, int timeoutMs, std::stop_token stop) override
    {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, std::chrono::milliseconds(timeoutMs), [] { return false; });
        return platform::EchoReply {};
    }
};

// What the notes up now say.
QStringList NoteTexts()
{
    QStringList texts;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* note = qobject_cast<TMessageForm*>(top); note && note->isVisible())
            texts << note->findChild<QLabel*>("Label")->text();
    return texts;
}

// The second lines of the notes up now.
QStringList NoteDetails()
{
    QStringList texts;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* note = qobject_cast<TMessageForm*>(top); note && note->isVisible())
            texts << note->findChild<QLabel*>("Detail")->text();
    return texts;
}

QStringList VisibleWindows()
{
    QStringList shown;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            shown << top->objectName();
    return shown;
}

class MainWindowClose : public testing_support::MainWindowTest
{
protected:
    // A feed whose HTTP proxies all hang on connect, at ten addresses.
    feed::FeedContent hangingFeed()
    {
        for (std::uint8_t i = static_cast<std::uint8_t>(m_hanging.size()); i < 10; ++i)
            m_hanging.push_back(std::make_unique<HangingPort>(LoopbackIp(0, 0, static_cast<std::uint8_t>(71 + i))));
        feed::FeedContent content = testing_support::NewsFeed({});
        content.http.clear();
        for (const auto& port : m_hanging)
            content.http.push_back({ port->ip(), port->port() });
        return content;
    }

    testing_support::NoProxyEnvironment m_noProxy;
    std::vector<std::unique_ptr<HangingPort>> m_hanging;
};

TEST_F(MainWindowClose, AtEveryMomentOfAReadTheCloseEndsItAll)
{
    // Every wait below lasts a minute unless the close stops it.
    HangingPort hangingJudge(LoopbackIp(0, 0, 69));
    testing_support::LoopbackJudge judge;
    const std::string hangingJudgeUrl = "http://" + common::FormatDotted(hangingJudge.ip()) + ':'
        + std::to_string(hangingJudge.port()) + "/norvane/judge";
    UnansweredPinger pinger;
    gui::TPingForm* ping = nullptr;

    struct Case
    {
        const char* name;
        bool verify;
        std::string judgeUrl;
        bool stuckDownload; // the start-up download fails, the read's own hangs
        bool pingWindow; // a ping window is open, its echoes unanswered
        QString reached; // the note's text once the moment has come
    };
    const Case cases[] = {
        { "the read's download", false, {}, true, false, QStringLiteral("正从网络读取数据...") },
        { "probes", false, {}, false, false, QStringLiteral("正在测试数据...") },
        { "asking the judge", true, hangingJudgeUrl, false, false, QStringLiteral("正在连接验证服务器...") },
        { "verifying", true, judge.url(), false, false, QStringLiteral("正在验证代理...") },
        { "a tool window open", false, {}, false, true, QStringLiteral("正在测试数据...") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainOptions options;
        if (c.stuckDownload) {
            options.http = std::make_shared<StuckHttpClient>();
        } else {
            options.http = testing_support::ServingFeed(hangingFeed());
        }
        options.read.batch.maxPolls = 3000; // a minute of 20 ms polls
        options.verify.judgeUrl = c.judgeUrl;
        options.verify.fetch.connectTimeout = 60s;
        options.verify.fetch.totalTimeout = 60s;
        options.verify.window.connectLimit = 60s;
        ToolWindows tools;
        tools.ping = [&](QWidget* parent) {
            ping = new gui::TPingForm(pinger, parent);
            ping->setAttribute(Qt::WA_DeleteOnClose);
            ping->show();
            ping->findChild<QLineEdit*>("Edit")->setText(QStringLiteral("127.0.0.1"));
            QTest::mouseClick(ping->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
        };
        TMain w(std::move(tools), std::move(options));
        bool closed = false;
        QObject::connect(&w, &TMain::closed, [&] { closed = true; });
        w.show();
        ASSERT_TRUE(Settled(w));
        w.VerifyProxy->setChecked(c.verify);
        if (c.pingWindow) {
            w.Ping->trigger();
            ASSERT_TRUE(ping != nullptr && ping->running());
        }
        w.ReadData->trigger();
        ASSERT_TRUE(WaitUntil([&] { return NoteTexts().contains(c.reached); })) << NoteTexts().join(',').toStdString();
        QTest::qWait(100);
        if (c.verify) {
            // The judge has no key here: the note says the proof is the nonce alone.
            EXPECT_TRUE(WaitUntil([&] { return NoteDetails().join(',').contains(QStringLiteral("未签名")); }))
                << NoteDetails().join(',').toStdString();
        }

        const auto closedAt = std::chrono::steady_clock::now();
        w.close();
        const auto took = std::chrono::steady_clock::now() - closedAt;
        EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_TRUE(closed);
        EXPECT_FALSE(w.busy());
        EXPECT_EQ(VisibleWindows(), QStringList());
        EXPECT_EQ(w.Feed, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return w.lastReadOutcome() == tester::ReadOutcome::Cancelled; }));
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        ping = nullptr;
    }
}

TEST_F(MainWindowClose, ThePingWindowsCloseDoesNotWaitForItsEchoes)
{
    UnansweredPinger pinger;
    auto* form = new gui::TPingForm(pinger);
    form->show();
    form->findChild<QLineEdit*>("Edit")->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    // The window answers while the echo waits: the first line is there, the button greyed.
    auto* memo = form->findChild<QPlainTextEdit*>("Memo");
    ASSERT_TRUE(WaitUntil([&] { return memo->toPlainText().startsWith(QStringLiteral("Ping : 127.0.0.1")); }));
    EXPECT_TRUE(form->running());
    EXPECT_FALSE(form->findChild<QPushButton*>("BitBtn1")->isEnabled());

    const auto closedAt = std::chrono::steady_clock::now();
    form->close();
    delete form;
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 1s);
}

TEST_F(MainWindowClose, DuringAReadTheListKeepsItsRowsAndTheReadsAreGreyed)
{
    const auto http = testing_support::ServingFeed(hangingFeed());
    testing_support::LoopbackJudge judge;
    MainOptions options;
    options.http = http;
    options.read.batch.maxPolls = 3000;
    options.verify.judgeUrl = judge.url();
    options.verify.window.connectLimit = 60s;
    TMain w({}, std::move(options));
    w.show();
    ASSERT_TRUE(Settled(w));

    // Ten untested rows first.
    w.CheckProxy->setChecked(false);
    w.ReadData->trigger();
    ASSERT_TRUE(Settled(w));
    ASSERT_EQ(w.List->rowCount(), 10);
    QStringList shown;
    for (int row = 0; row < 10; ++row)
        shown << w.ResultTable->addressAndPort(row);

    // A tested read: the probes hang; the list keeps the rows, and a click orders them by port.
    w.CheckProxy->setChecked(true);
    w.ReadData->trigger();
    ASSERT_TRUE(WaitUntil([&] { return NoteTexts().contains(QStringLiteral("正在测试数据...")); }));
    // The read's note is over the window.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* note = qobject_cast<TMessageForm*>(top); note && note->isVisible()) {
            EXPECT_LE((note->frameGeometry().center() - w.frameGeometry().center()).manhattanLength(), 1);
        }
    }
    for (QAction* read : { w.ReadData, w.Sock51, w.Http1, w.VerifyProxy, w.CheckProxy })
        EXPECT_FALSE(read->isEnabled()) << read->objectName().toStdString();
    EXPECT_FALSE(w.ToolBar2->widgetForAction(w.ReadData)->isEnabled());
    EXPECT_TRUE(w.Ping->isEnabled());
    QHeaderView* header = w.List->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 4, 4));
    ASSERT_EQ(w.List->rowCount(), 10);
    QStringList sorted;
    for (int row = 0; row < 10; ++row) {
        sorted << w.ResultTable->addressAndPort(row);
        if (row > 0) {
            EXPECT_LE(w.List->cellText(row - 1, 1).toInt(), w.List->cellText(row, 1).toInt()) << row;
        }
    }
    EXPECT_EQ(QSet<QString>(sorted.begin(), sorted.end()), QSet<QString>(shown.begin(), shown.end()));
    EXPECT_EQ(w.List->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("端口↓"));
    w.ReadDataExecute();
    EXPECT_EQ(w.lastReadOutcome(), tester::ReadOutcome::Busy);
    w.close();
    ASSERT_TRUE(WaitUntil([&] { return w.lastReadOutcome() == tester::ReadOutcome::Cancelled; }));

    // A verified read lists only what passed: nothing until it has, whatever is clicked.
    TMain v({}, [&] {
        MainOptions o;
        o.http = http;
        o.verify.judgeUrl = judge.url();
        o.verify.window.connectLimit = 60s;
        return o;
    }());
    v.show();
    ASSERT_TRUE(Settled(v));
    v.CheckProxy->setChecked(false);
    v.ReadData->trigger();
    ASSERT_TRUE(Settled(v));
    ASSERT_EQ(v.List->rowCount(), 10);
    v.VerifyProxy->setChecked(true);
    v.ReadData->trigger();
    ASSERT_TRUE(WaitUntil([&] { return NoteTexts().contains(QStringLiteral("正在验证代理...")); }));
    EXPECT_EQ(v.List->rowCount(), 0);
    QHeaderView* vheader = v.List->horizontalHeader();
    QTest::mouseClick(vheader->viewport(), Qt::LeftButton, {}, QPoint(vheader->sectionViewportPosition(0) + 4, 4));
    EXPECT_EQ(v.List->rowCount(), 0);
    v.close();
}

TEST_F(MainWindowClose, ADatabaseReplacedDuringAReadLocatesItsRowsFromTheNewOne)
{
    writeLocations({ { 0x7F000000, 0x7FFFFFFF, "旧库" } });
    MainOptions options;
    options.http = testing_support::ServingFeed(hangingFeed());
    options.read.batch.maxPolls = 25; // half a second of probes
    TMain w({}, std::move(options));
    w.show();
    ASSERT_TRUE(Settled(w));
    w.ReadData->trigger();
    ASSERT_TRUE(WaitUntil([&] { return NoteTexts().contains(QStringLiteral("正在测试数据...")); }));
    // Replaced as the builder replaces it, while this thread looks up in it too.
    writeLocations({ { 0x7F000000, 0x7FFFFFFF, "新库" } });
    while (w.busy()) {
        const auto db = net::LoadedLocationDatabase();
        ASSERT_NE(db, nullptr);
        EXPECT_NE(db->lookup(0x7F000001), "-");
        QTest::qWait(1);
    }
    ASSERT_EQ(w.lastReadOutcome(), tester::ReadOutcome::Filled);
    for (int row = 0; row < w.List->rowCount(); ++row)
        EXPECT_EQ(w.List->cellText(row, 4), QStringLiteral("新库")) << row;
}

} // namespace
