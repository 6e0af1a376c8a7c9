// The read command in the window: a feed published on loopback, listeners for some of its
// proxies, a location database in the working directory; no feed at all; a close mid-read.
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <regex>
#include <set>

#include <QApplication>
#include <QLabel>
#include <QWindow>
#include <QTest>
#include <QTimer>

#include "common/Ipv4.h"
#include "feed/FeedCache.h"
#include "feed/SettingsFile.h"
#include "gui/GroupFrame.h"
#include "gui/MainWindowSupport.h"
#include "gui/ProgressNote.h"
#include "gui/ProxyListView.h"
#include "gui/ProxyTableModel.h"
#include "net/LocationDatabase.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"

namespace {

using testing_support::AcceptingPort;
using testing_support::HangingPort;
using testing_support::LoopbackIp;
using testing_support::LoopbackSocket;
using testing_support::RefusingPort;
using testing_support::Settled;
using testing_support::WaitUntil;

feed::FeedProxyRecord record(const testing_support::LoopbackSocket& s)
{
    return { s.ip(), s.port() };
}

class MainWindowRead : public testing_support::MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        writeLocations({ { 0x7F000000, 0x7FFFFFFF, "本机地址" } });
    }

    void writeSettings(const std::string& dataUrl)
    {
        const std::string text = dataUrl + "\r\nhttp://127.0.0.1:1/bbs\r\nhttp://127.0.0.1:1/";
        ASSERT_TRUE(feed::WriteSettingsFile(std::string(feed::kSettingsFileName), common::AsBytes(text)));
    }

    int visibleNotes() const
    {
        int notes = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            notes += qobject_cast<TMessageForm*>(w) && w->isVisible() ? 1 : 0;
        return notes;
    }

    static QString cell(const TMain& w, int row, int column) { return w.List->cellText(row, column - 1); }

    testing_support::NoProxyEnvironment m_noProxy;
};

TEST_F(MainWindowRead, ShowsTenRowsWithTheLiveProxiesOrderedBySpeed)
{
    std::vector<std::unique_ptr<AcceptingPort>> live;
    std::vector<std::unique_ptr<RefusingPort>> dead;
    feed::FeedContent content = testing_support::NewsFeed({ "loopback only" });
    content.http.clear();
    for (std::uint8_t i = 0; i < 4; ++i) {
        live.push_back(std::make_unique<AcceptingPort>(LoopbackIp(0, 0, static_cast<std::uint8_t>(41 + i))));
        dead.push_back(std::make_unique<RefusingPort>(LoopbackIp(0, 0, static_cast<std::uint8_t>(51 + i))));
        content.http.push_back(record(*live.back()));
        content.http.push_back(record(*dead.back()));
    }
    std::filesystem::create_directory(m_dir.path() / "published");
    m_dir.write("published/feed.bin", std::string(common::AsText(feed::BuildFeedContainer(content))));
    testing_support::ChildProcess serve({ NORVANE_CLI_PATH, "serve", "--port", "0", m_dir.file("published/feed.bin") });
    const auto banner = serve.readLine();
    ASSERT_TRUE(banner);
    std::smatch url;
    ASSERT_TRUE(std::regex_search(*banner, url, std::regex(R"(http://127\.0\.0\.1:\d+/norvane/norvane\.rar)")));
    writeSettings(url.str());

    TMain w;
    w.show();
    ASSERT_TRUE(Settled(w));
    ASSERT_NE(w.Feed, nullptr);
    ASSERT_FALSE(w.Feed->empty());
    EXPECT_EQ(w.tickerText, "\xA1\xF1loopback only  ");

    w.ReadData->trigger();
    ASSERT_TRUE(Settled(w));
    EXPECT_EQ(w.lastReadOutcome(), tester::ReadOutcome::Filled);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_EQ(w.GroupBox1->title(), QStringLiteral("Http :"));
    EXPECT_EQ(w.List->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("速度↓"));
    EXPECT_EQ(visibleNotes(), 0);
    ASSERT_EQ(w.List->rowCount(), 10);

    // Every listener answers in one of 150 draws; the other rows are untested draws.
    std::set<std::string> expectedLive, shownLive;
    for (const auto& port : live)
        expectedLive.insert(common::FormatDotted(port->ip()) + ':' + std::to_string(port->port()));
    for (int row = 0; row < 10; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(w, row, 5), QStringLiteral("本机地址"));
        if (cell(w, row, 3) == QStringLiteral("是")) {
            shownLive.insert((cell(w, row, 1) + ':' + cell(w, row, 2)).toStdString());
        } else {
            EXPECT_EQ(cell(w, row, 3), QStringLiteral("-"));
            EXPECT_EQ(cell(w, row, 4), QStringLiteral("0"));
        }
    }
    EXPECT_EQ(shownLive, expectedLive);
    for (int row = 1; row < 10; ++row)
        EXPECT_LE(cell(w, row - 1, 4).toUInt(), cell(w, row, 4).toUInt()) << row;

    if (const QByteArray shot = qgetenv("NORVANE_GUI_SCREENSHOT"); !shot.isEmpty())
        w.grab().save(QString::fromLocal8Bit(shot));
    serve.stop(SIGTERM);
}

TEST_F(MainWindowRead, TheNextStartKeepsTheFeedsLastCopyWhenItHasNotChanged)
{
    // The feed's settings name the URL it is served from, as a published feed's do, so the
    // settings the start writes from it lead the next start back to the same server.
    std::uint16_t port = 0;
    {
        const RefusingPort unused;
        port = unused.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/norvane/norvane.rar";
    feed::FeedContent content = testing_support::NewsFeed({ "kept" });
    content.settings[0] = url;
    std::filesystem::create_directory(m_dir.path() / "published");
    const common::Bytes container = feed::BuildFeedContainer(content);
    m_dir.write("published/feed.bin", std::string(common::AsText(container)));
    testing_support::ChildProcess serve(
        { NORVANE_CLI_PATH, "serve", "--port", std::to_string(port), m_dir.file("published/feed.bin") });
    const auto banner = serve.readLine();
    ASSERT_TRUE(banner);
    ASSERT_NE(banner->find(url), std::string::npos) << *banner;
    writeSettings(url);

    std::shared_ptr<const common::Bytes> first;
    {
        TMain w;
        w.show();
        ASSERT_TRUE(Settled(w));
        ASSERT_NE(w.Feed, nullptr);
        ASSERT_FALSE(w.Feed->empty());
        first = w.Feed;
    }
    EXPECT_EQ(serve.readLine().value_or(""), "127.0.0.1 GET /norvane/norvane.rar 200 " + std::to_string(container.size()));
    ASSERT_TRUE(std::filesystem::exists(m_dir.path() / std::string(feed::kFeedCacheFileName)));

    // The next start sends the copy's validators; the 304 carries no body, yet the window has the
    // feed and its news.
    TMain w;
    w.show();
    ASSERT_TRUE(Settled(w));
    EXPECT_EQ(serve.readLine().value_or(""), "127.0.0.1 GET /norvane/norvane.rar 304 0");
    ASSERT_NE(w.Feed, nullptr);
    EXPECT_EQ(*w.Feed, *first);
    EXPECT_EQ(w.tickerText, "\xA1\xF1kept  ");
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    serve.stop(SIGTERM);
}

TEST_F(MainWindowRead, WithoutAFeedTheReadSaysSoAndShowsNothing)
{
    RefusingPort nobody;
    writeSettings("http://127.0.0.1:" + std::to_string(nobody.port()) + "/norvane/norvane.rar");
    TMain w;
    w.show();
    ASSERT_TRUE(Settled(w));
    ASSERT_TRUE(w.Feed->empty());

    w.ReadData->trigger();
    ASSERT_TRUE(Settled(w));
    EXPECT_EQ(w.lastReadOutcome(), tester::ReadOutcome::NoFeed);
    EXPECT_EQ(boxes, QStringList({ "读取数据|不能从网站读取数据!" }));
    EXPECT_EQ(w.GroupBox1->title(), QStringLiteral("Http :"));
    EXPECT_EQ(w.List->rowCount(), 0);
    EXPECT_EQ(visibleNotes(), 0);
    EXPECT_EQ(w.readCommand().testRunCount(), 0);
}

TEST_F(MainWindowRead, TheWindowLivesWhileTheFeedDownloads)
{
    HangingPort hanging;
    writeSettings("http://" + common::FormatDotted(hanging.ip()) + ':' + std::to_string(hanging.port()) + "/feed");
    MainOptions options;
    options.load.http.connectTimeout = std::chrono::milliseconds(1500);
    TMain w({}, std::move(options));
    w.show();

    // While the connect hangs, the window's loop runs: the note is up over the main window with
    // its text, the read commands are greyed, and a close takes the window away at once.
    QTest::qWait(300);
    EXPECT_TRUE(w.busy());
    EXPECT_FALSE(w.ReadData->isEnabled());
    EXPECT_FALSE(w.Http1->isEnabled());
    EXPECT_TRUE(w.isVisible());
    QString noteText;
    QWidget* noteParent = nullptr;
    QWindow* noteTransientFor = nullptr;
    QPoint noteCentre;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* note = qobject_cast<TMessageForm*>(top); note && note->isVisible()) {
            noteText = note->findChild<QLabel*>("Label")->text();
            noteParent = note->parentWidget();
            noteTransientFor = note->windowHandle() ? note->windowHandle()->transientParent() : nullptr;
            noteCentre = note->frameGeometry().center();
        }
    EXPECT_EQ(noteText, QStringLiteral("正从网络读取数据..."));
    EXPECT_EQ(noteParent, &w);
    EXPECT_EQ(noteTransientFor, w.windowHandle());
    // The start-up's note is in the middle of the screen, whatever the window's place.
    const QPoint screenCentre = w.screen()->availableGeometry().center();
    EXPECT_LE((noteCentre - screenCentre).manhattanLength(), 1) << noteCentre.x() << ',' << noteCentre.y();
    w.ReadData->trigger();
    w.close();

    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.busy());
    EXPECT_EQ(w.Feed, nullptr);
    QTest::qWait(50); // what the worker posted before it stopped changes nothing
    EXPECT_EQ(visibleNotes(), 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_FALSE(w.lastReadOutcome());
}

TEST_F(MainWindowRead, CloseBreaksOffTheDownload)
{
    // Waiting for the connect, and connected to a server that never answers: with time limits far
    // above the bound below, only breaking off the download lets the close complete in time.
    HangingPort hanging;
    AcceptingPort silent;
    for (const LoopbackSocket* port : { static_cast<const LoopbackSocket*>(&hanging), static_cast<const LoopbackSocket*>(&silent) }) {
        SCOPED_TRACE(port == &hanging ? "hanging" : "silent");
        writeSettings("http://" + common::FormatDotted(port->ip()) + ':' + std::to_string(port->port()) + "/feed");
        MainOptions options;
        options.load.http.connectTimeout = std::chrono::seconds(60);
        options.load.http.stallWindow = std::chrono::seconds(60);
        TMain w({}, std::move(options));
        bool closed = false;
        QObject::connect(&w, &TMain::closed, [&] { closed = true; });
        w.show();
        QTest::qWait(300);
        EXPECT_FALSE(w.ReadData->isEnabled());
        const auto closedAt = std::chrono::steady_clock::now();
        w.close();
        const auto took = std::chrono::steady_clock::now() - closedAt;

        EXPECT_TRUE(closed);
        EXPECT_LT(took, std::chrono::seconds(3)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        EXPECT_EQ(w.Feed, nullptr); // the close has completed
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(visibleNotes(), 0);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    }
}

TEST_F(MainWindowRead, AFailedReadShowsItsMessage)
{
    feed::FeedContent content = testing_support::NewsFeed({});
    MainOptions options;
    options.http = testing_support::ServingFeed(content);
    options.lookup = [](std::uint32_t) -> std::string { throw std::runtime_error("the lookup broke"); };
    TMain w({}, std::move(options));
    w.show();
    ASSERT_TRUE(Settled(w));
    w.CheckProxy->setChecked(false);

    w.ReadData->trigger();
    ASSERT_TRUE(Settled(w));
    EXPECT_EQ(w.lastReadOutcome(), tester::ReadOutcome::Failed);
    // In the window's words; the core's English goes to the program's output.
    EXPECT_EQ(boxes, QStringList({ QStringLiteral("|读取数据失败!") }));
    EXPECT_EQ(visibleNotes(), 0);
    EXPECT_EQ(w.List->rowCount(), 0);
}

// A feed from elsewhere may not aim the probes at this machine or its network. When that leaves
// nothing to draw, the rows stay zeros as for an empty table and a box says why; untested draws,
// so nothing is contacted.
TEST_F(MainWindowRead, AFeedFromElsewhereWithOnlyPrivateProxiesSaysWhyNothingIsListed)
{
    const auto at = [](std::string_view dotted) { return feed::FeedProxyRecord { common::ParseDotted(dotted).value(), 80 }; };
    const struct
    {
        const char* name;
        std::vector<feed::FeedProxyRecord> http;
        QStringList boxes;
        std::set<QString> listed;
    } cases[] = {
        { "only private", { at("127.0.0.62"), at("10.1.2.3") },
            { QStringLiteral("读取数据|已略去 2 个内网或保留地址的代理, 没有可测试的代理") }, { QStringLiteral("0.0.0.0") } },
        { "one public", { at("127.0.0.62"), at("1.2.3.4"), at("192.168.7.7") }, {}, { QStringLiteral("1.2.3.4") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        feed::FeedContent content = testing_support::NewsFeed({});
        content.http = c.http;
        content.settings[0] = "http://feed.invalid/norvane/norvane.rar";
        writeSettings(content.settings[0]);
        MainOptions options;
        options.http = testing_support::ServingFeed(content);
        TMain w({}, std::move(options));
        w.show();
        ASSERT_TRUE(Settled(w));
        w.CheckProxy->setChecked(false);

        w.ReadData->trigger();
        ASSERT_TRUE(Settled(w));
        EXPECT_EQ(w.lastReadOutcome(), tester::ReadOutcome::Filled);
        EXPECT_EQ(boxes, c.boxes);
        ASSERT_EQ(w.List->rowCount(), 10);
        std::set<QString> listed;
        for (int row = 0; row < 10; ++row)
            listed.insert(cell(w, row, 1));
        EXPECT_EQ(listed, c.listed);
    }
}

TEST_F(MainWindowRead, CloseDuringAReadStopsItAndCloses)
{
    HangingPort hanging(LoopbackIp(0, 0, 61));
    feed::FeedContent content = testing_support::NewsFeed({});
    content.http = { record(hanging) };
    MainOptions options;
    options.http = testing_support::ServingFeed(content);
    TMain w({}, std::move(options));
    w.show();
    ASSERT_TRUE(Settled(w));

    // The probes wait on a connect that never completes: a second read is turned away, and the
    // close stops the probes rather than waiting out their five seconds.
    w.ReadData->trigger();
    QWidget* noteParent = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* note = qobject_cast<TMessageForm*>(top); note && note->isVisible())
                noteParent = note->parentWidget();
        return noteParent != nullptr;
    }));
    EXPECT_EQ(noteParent, &w); // the read's note belongs to the window too
    EXPECT_FALSE(w.ReadData->isEnabled());
    w.ReadDataExecute();
    EXPECT_EQ(w.lastReadOutcome(), tester::ReadOutcome::Busy);
    QTest::qWait(100);
    const auto closedAt = std::chrono::steady_clock::now();
    w.close();
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::seconds(3));
    EXPECT_FALSE(w.isVisible());

    ASSERT_TRUE(WaitUntil([&] { return w.lastReadOutcome() == tester::ReadOutcome::Cancelled; }));
    EXPECT_EQ(w.Feed, nullptr);
    EXPECT_EQ(net::LoadedLocationDatabase(), nullptr);
    EXPECT_EQ(visibleNotes(), 0);
    EXPECT_EQ(w.List->rowCount(), 0);
    EXPECT_TRUE(boxes.isEmpty());
}

} // namespace
