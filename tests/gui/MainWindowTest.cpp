// The main window against a scripted feed: start-up, the list and its popup, the ticker, the
// commands that open pages and tool windows.
#include <filesystem>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include "common/Ipv4.h"
#include "fakes/FakeHttpClient.h"
#include "feed/FeedLoader.h"
#include "gui/Clipboard.h"
#include "gui/GbkText.h"
#include "gui/GroupFrame.h"
#include "gui/MainWindowSupport.h"
#include "gui/ProxyListView.h"
#include "gui/ProxyTableModel.h"
#include "gui/TickerBox.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"

namespace {

using testing_support::FakeHttpClient;
using testing_support::Gbk;
using testing_support::NewsFeed;
using testing_support::Settled;

class MainWindow : public testing_support::MainWindowTest
{
protected:
    // A shown (offscreen) window whose start-up has run; the ticker is driven by hand.
    std::unique_ptr<TMain> open(int screenWidth = 1024, ToolWindows tools = {})
    {
        MainOptions options;
        options.http = http;
        options.screenWidth = [screenWidth] { return screenWidth; };
        auto window = std::make_unique<TMain>(std::move(tools), std::move(options));
        window->Timer->stop();
        window->show();
        EXPECT_TRUE(Settled(*window));
        return window;
    }

    static QString caption(const TMain& w, int column)
    {
        return w.List->model()->headerData(column - 1, Qt::Horizontal).toString();
    }
    static QString cell(const TMain& w, int row, int column) { return w.List->cellText(row, column - 1); }
    static QStringList captions(const TMain& w)
    {
        QStringList all;
        for (int c = 1; c <= 6; ++c)
            all << caption(w, c);
        return all;
    }

    static void clickHeader(TMain& w, int column)
    {
        QHeaderView* header = w.List->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column - 1) + 4, header->height() / 2));
    }

    // On the box itself: a click on the empty space right of the text does nothing.
    static void clickCheckBox(TMain& w)
    {
        auto* box = w.findChild<QCheckBox*>("CheckBox1");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    static void setPorts(TMain& w, std::initializer_list<std::int32_t> ports)
    {
        tester::ResultTable rows = w.ResultTable->rows();
        std::size_t i = 0;
        for (std::int32_t port : ports) {
            rows[i].port = port;
            rows[i].ip = 0x0100007F + static_cast<std::uint32_t>(i << 24); // 127.0.0.(1+i)
            ++i;
        }
        w.ResultTable->setRows(rows);
    }

    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
};

TEST_F(MainWindow, StartsWithAnEmptyListHttpAndTestingOn)
{
    http->respond(feed::BuildFeedContainer(NewsFeed({ "甲", "乙" })));
    auto w = open();

    EXPECT_EQ(w->windowTitle(), QStringLiteral("Norvane 2005"));
    EXPECT_EQ(w->List->rowCount(), 0);
    EXPECT_EQ(captions(*w), QStringList({ "ＩＰ地址", "端口", "连接", "速度", "地址", "" }));
    EXPECT_EQ(w->RadioIndex(), 1);
    EXPECT_TRUE(w->findChild<QAbstractButton*>("httpRadioButton")->isChecked());
    EXPECT_TRUE(w->CheckProxy->isChecked());
    EXPECT_TRUE(w->findChild<QCheckBox*>("CheckBox1")->isChecked());
    EXPECT_TRUE(w->GroupBox1->title().isEmpty());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();

    // The feed came from the default address; its settings were saved for the next start.
    EXPECT_EQ(http->urls, std::vector<std::string>({ std::string(feed::kDefaultDataUrl) }));
    const auto saved = feed::ReadSettingsFile(std::string(feed::kSettingsFileName));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->homeUrl, "http://127.0.0.1:1/");

    // The news lines, laid out from the middle of the box and measured in its font.
    EXPECT_EQ(w->tickerText, Gbk("●甲  ●乙  "));
    EXPECT_EQ(w->tickerX, 166);
    EXPECT_EQ(w->tickerWidth, QFontMetrics(w->Box->font()).horizontalAdvance(QStringLiteral("●甲  ●乙  ")));
    EXPECT_EQ(w->Box->text(), QStringLiteral("●甲  ●乙  "));
}

TEST_F(MainWindow, StartUpReportsANewVersionAndASettingsFileItCannotWrite)
{
    http->respond(feed::BuildFeedContainer(NewsFeed({ "news" }, feed::kProgramVersion + 1)));
    {
        auto w = open();
        EXPECT_EQ(boxes, QStringList({ "更新|软件的新版本已经发行,请到主页更新!" }));
        EXPECT_EQ(w->tickerText, "\xA1\xF1news  ");
    }

    // A directory in the settings file's place cannot be replaced: the error is shown and the
    // ticker keeps the welcome text, unmeasured.
    boxes.clear();
    http->respond(feed::BuildFeedContainer(NewsFeed({ "news" })));
    std::filesystem::remove(m_dir.path() / std::string(feed::kSettingsFileName));
    std::filesystem::create_directory(m_dir.path() / std::string(feed::kSettingsFileName));
    auto w = open();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0],
        QStringLiteral("|不能写入设置文件 %1: 那里是一个目录。").arg(QString::fromStdString(std::string(feed::kSettingsFileName))))
        << boxes[0].toStdString();
    EXPECT_EQ(w->tickerText, std::string(feed::kWelcomeText));
    EXPECT_EQ(w->tickerWidth, 0);
}

TEST_F(MainWindow, CloseFromTheStartUpNoticeEndsTheStartUp)
{
    http->respond(feed::BuildFeedContainer(NewsFeed({ "news" }, feed::kProgramVersion + 1)));
    MainOptions options;
    options.http = http;
    TMain w({}, std::move(options));
    bool visibleAfterClose = true;
    bool closed = false;
    QObject::connect(&w, &TMain::closed, [&] { closed = true; });
    gui::MessageBox::setHandler([&](const QString&, const QString&) {
        w.close(); // from the notice, while the feed is loading
        visibleAfterClose = w.isVisible();
    });
    w.show();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return closed; }));

    EXPECT_FALSE(visibleAfterClose); // the window went at once
    // The download was over: the worker saved the settings before the close joined it.
    EXPECT_TRUE(feed::ReadSettingsFile(std::string(feed::kSettingsFileName)));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.Feed, nullptr);
    EXPECT_FALSE(w.busy());
}

TEST_F(MainWindow, ListFontFollowsTheScreenWidth)
{
    const struct
    {
        int width;
        int points;
    } cases[] = { { 1025, 12 }, { 1024, 11 }, { 801, 11 }, { 800, 10 }, { 641, 10 }, { 640, 9 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        auto w = open(c.width);
        EXPECT_EQ(w->List->font().pointSize(), c.points);
        // Ten rows fit the fixed window at every size, with no scroll bar to take the last column.
        w->FillList();
        QCoreApplication::processEvents();
        EXPECT_EQ(w->List->verticalScrollBar()->maximum(), 0);
        EXPECT_FALSE(w->List->verticalScrollBar()->isVisible());
    }
}

TEST_F(MainWindow, StripFramesHoldTheirButtonsAndTheListStaysPut)
{
    auto w = open(1280);
    // Each button lies inside its frame, below the title that sits on the frame's top line, and is
    // tall enough for its text.
    const std::pair<gui::GroupFrame*, const char*> buttons[]
        = { { w->Radio, "sock5RadioButton" }, { w->Radio, "httpRadioButton" }, { w->GroupBox2, "CheckBox1" },
              { w->GroupBox2, "verifyCheckBox" } };
    for (const auto& [frame, name] : buttons) {
        SCOPED_TRACE(name);
        auto* button = frame->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr);
        const QRect title(0, 0, frame->width(), frame->titleHeight() - 1);
        const QRect inside(
            1, frame->titleHeight() / 2 + 1, frame->width() - 2, frame->height() - frame->titleHeight() / 2 - 2);
        EXPECT_FALSE(button->geometry().intersects(title)) << button->geometry().y();
        EXPECT_TRUE(inside.contains(button->geometry())) << button->geometry().bottom() << " " << inside.bottom();
        EXPECT_GE(button->height(), button->fontMetrics().height());
        EXPECT_EQ(frame->parentWidget()->height(), 34);
    }

    // A read's caption on the list's group moves nothing.
    const QRect before = w->List->geometry();
    w->GroupBox1->setTitle(QStringLiteral("Http :"));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->List->geometry(), before);
}

TEST_F(MainWindow, LongLocationIsCutWithinTheListAndShownWhole)
{
    auto w = open(1280);
    const std::string place = Gbk("中华人民共和国广东省深圳市南山区科技园南");
    ASSERT_EQ(place.size(), 40u);
    tester::ResultTable rows {};
    tester::SetLocation(rows[0], place);
    w->ResultTable->setRows(rows);
    QCoreApplication::processEvents();

    const QModelIndex cell = w->ResultTable->index(0, 4);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), gui::FromGbk(place));
    EXPECT_FALSE(w->ResultTable->index(1, 4).data(Qt::ToolTipRole).isValid()); // nothing to show
    // The column keeps its width and its text, cut with "…", ends inside the list.
    EXPECT_EQ(w->List->columnWidth(4), 170);
    EXPECT_EQ(w->List->textElideMode(), Qt::ElideRight);
    EXPECT_GT(w->List->fontMetrics().horizontalAdvance(gui::FromGbk(place)), 170);
    const int textMargin = w->List->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w->List) + 1;
    EXPECT_LT(w->List->visualRect(cell).right() - textMargin, w->List->viewport()->width());
}

TEST_F(MainWindow, OneTableBehindTheListItsOrderAndItsCopies)
{
    http->respond(feed::BuildFeedContainer(NewsFeed({})));
    auto w = open();
    ASSERT_EQ(w->List->model(), w->ResultTable);
    tester::ResultTable rows {};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].ip = 0x0100007F + static_cast<std::uint32_t>(i << 24); // 127.0.0.(1+i)
        rows[i].port = static_cast<std::int32_t>(9000 - i);
        rows[i].status = i % 3 == 0 ? tester::psConnected : tester::psNotConnected;
    }
    w->ResultTable->setRows(rows);

    // A click orders the one table; the list shows it and the copies read it.
    clickHeader(*w, 2);
    EXPECT_EQ(w->ResultTable->sortColumn(), 2);
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(cell(*w, row, 2), QString::number(w->ResultTable->rows()[static_cast<std::size_t>(row)].port)) << row;
    EXPECT_EQ(cell(*w, 0, 1), QStringLiteral("127.0.0.10"));

    const QPoint onRow = w->List->visualRect(w->ResultTable->index(1, 0)).center();
    QTest::mouseClick(w->List->viewport(), Qt::LeftButton, {}, onRow);
    w->List->setFocus();
    QTest::keyClick(w->List, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(gui::Clipboard::text(), QStringLiteral("127.0.0.9:8992"));

    QTest::mouseClick(w->List->viewport(), Qt::RightButton, {}, onRow);
    ASSERT_TRUE(w->PM->isVisible());
    QStringList items;
    for (QAction* a : w->PM->actions())
        if (!a->isSeparator())
            items << a->text();
    EXPECT_EQ(items, QStringList({ "复制 \"127.0.0.9\"", "复制 \"127.0.0.9:8992\"", "复制全部" }));
    ASSERT_TRUE(w->PM3->isEnabled());
    w->PM3->trigger();
    EXPECT_EQ(
        gui::Clipboard::text(), QStringLiteral("127.0.0.10:8991\n127.0.0.7:8994\n127.0.0.4:8997\n127.0.0.1:9000\n"));
    w->PM->close();

    // The next read starts the table afresh and lists its own rows, ordered by speed.
    clickCheckBox(*w);
    w->Sock51->trigger();
    ASSERT_TRUE(Settled(*w));
    ASSERT_EQ(w->lastReadOutcome(), tester::ReadOutcome::Filled);
    EXPECT_EQ(w->ResultTable->sortColumn(), 4);
    EXPECT_EQ(caption(*w, 2), QStringLiteral("端口"));
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(w->List->cellText(row, 0).toStdString(),
            common::FormatDotted(w->ResultTable->rows()[static_cast<std::size_t>(row)].ip))
            << row;
    EXPECT_TRUE(w->ResultTable->connectedAddresses().isEmpty());
}

TEST_F(MainWindow, CheckBoxAndMenuItemShareTheTestOption)
{
    auto w = open();
    auto* box = w->findChild<QCheckBox*>("CheckBox1");
    QAction* n8 = nullptr;
    for (QAction* a : w->MN2->actions())
        if (a->text() == QStringLiteral("是否测试代理"))
            n8 = a;
    ASSERT_NE(n8, nullptr);
    ASSERT_TRUE(n8->isCheckable());

    clickCheckBox(*w);
    EXPECT_FALSE(w->CheckProxy->isChecked());
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(n8->isChecked());

    n8->trigger();
    EXPECT_TRUE(w->CheckProxy->isChecked());
    EXPECT_TRUE(box->isChecked());
}

TEST_F(MainWindow, ColumnClicksOrderTheListAndMoveTheArrow)
{
    auto w = open();

    // Before any read the table is zeros: a click shows ten of them.
    clickHeader(*w, 1);
    ASSERT_EQ(w->List->rowCount(), 10);
    for (int row = 0; row < 10; ++row) {
        const QStringList texts { cell(*w, row, 1), cell(*w, row, 2), cell(*w, row, 3), cell(*w, row, 4),
            cell(*w, row, 5) };
        EXPECT_EQ(texts, QStringList({ "0.0.0.0", "0", "-", "0", "" })) << row;
    }
    EXPECT_EQ(caption(*w, 1), QStringLiteral("ＩＰ地址↓"));

    setPorts(*w, { 30, 10, 20, 50, 40, 90, 70, 80, 60, 100 });
    const struct
    {
        const char* arrow;
        const char* first;
        const char* last;
    } portClicks[] = { { "端口↓", "10", "100" }, { "端口↑", "100", "10" }, { "端口↓", "10", "100" } };
    for (const auto& c : portClicks) {
        clickHeader(*w, 2);
        EXPECT_EQ(caption(*w, 2), QString::fromUtf8(c.arrow));
        EXPECT_EQ(cell(*w, 0, 2), QLatin1String(c.first));
        EXPECT_EQ(cell(*w, 9, 2), QLatin1String(c.last));
        EXPECT_EQ(w->List->rowCount(), 10);
    }
    EXPECT_EQ(caption(*w, 1), QStringLiteral("ＩＰ地址"));

    clickHeader(*w, 2); // 端口↑
    clickHeader(*w, 5);
    EXPECT_EQ(caption(*w, 5), QStringLiteral("地址↓"));
    EXPECT_EQ(caption(*w, 2), QStringLiteral("端口"));

    // "连接" takes the arrow but leaves the rows where they are; the blank column does nothing.
    QStringList ports;
    for (int row = 0; row < 10; ++row)
        ports << cell(*w, row, 2);
    clickHeader(*w, 3);
    EXPECT_EQ(caption(*w, 3), QStringLiteral("连接↓"));
    clickHeader(*w, 3);
    EXPECT_EQ(caption(*w, 3), QStringLiteral("连接↑"));
    const QStringList before = captions(*w);
    clickHeader(*w, 6);
    EXPECT_EQ(captions(*w), before);
    QStringList after;
    for (int row = 0; row < 10; ++row)
        after << cell(*w, row, 2);
    EXPECT_EQ(after, ports);
    EXPECT_EQ(w->List->rowCount(), 10);
}

TEST_F(MainWindow, RightClickOffersTheAddressAndCopiesIt)
{
    auto w = open();
    tester::ResultTable rows {};
    rows[0].ip = 0x04030201; // 1.2.3.4
    rows[0].port = 8080;
    w->ResultTable->setRows(rows);
    const QPoint onRow = w->List->visualRect(w->ResultTable->index(0, 0)).center();

    // No row selected: nothing opens, whatever the button.
    w->ListMouseDown(Qt::RightButton, onRow);
    EXPECT_FALSE(w->PM->isVisible());

    for (Qt::MouseButton button : { Qt::LeftButton, Qt::MiddleButton }) {
        QTest::mouseClick(w->List->viewport(), button, {}, onRow);
        EXPECT_FALSE(w->PM->isVisible()) << button;
    }
    ASSERT_FALSE(w->List->selectionModel()->selectedRows().isEmpty());

    QTest::mouseClick(w->List->viewport(), Qt::RightButton, {}, onRow);
    ASSERT_TRUE(w->PM->isVisible());
    EXPECT_EQ(w->PM1->text(), QStringLiteral("复制 \"1.2.3.4\""));
    EXPECT_EQ(w->PM2->text(), QStringLiteral("复制 \"1.2.3.4:8080\""));
    w->PM2->trigger();
    EXPECT_EQ(gui::Clipboard::text(), QStringLiteral("1.2.3.4:8080"));
    w->PM1->trigger();
    EXPECT_EQ(gui::Clipboard::text(), QStringLiteral("1.2.3.4"));
    w->PM->close();
}

TEST_F(MainWindow, TickerWrapsWhereItsTextHasLeftTheBox)
{
    // No feed: the welcome text, never measured, restarts on the tick after it reached x = 0.
    auto w = open();
    EXPECT_EQ(w->tickerText, std::string(feed::kWelcomeText));
    EXPECT_EQ(w->tickerWidth, 0);
    w->TimerTimer();
    EXPECT_EQ(w->tickerX, 330);
    for (int i = 0; i < 330; ++i)
        w->TimerTimer();
    EXPECT_EQ(w->tickerX, 0);
    w->TimerTimer();
    EXPECT_EQ(w->tickerX, 330);
    EXPECT_EQ(w->Box->textX(), 330);
    EXPECT_EQ(w->Box->text(), QStringLiteral("欢迎来Orlu时空论坛 !"));

    // A text exactly as wide as the box reaches -333 and wraps on the tick that would make -334.
    w->tickerWidth = 333;
    w->tickerX = -332;
    w->TimerTimer();
    EXPECT_EQ(w->tickerX, -333);
    w->TimerTimer();
    EXPECT_EQ(w->tickerX, 330);
}

TEST_F(MainWindow, LaidOutTickerStartsInTheMiddleThenAtTheRight)
{
    http->respond(feed::BuildFeedContainer(NewsFeed({ "x" })));
    auto w = open();
    ASSERT_EQ(w->tickerX, 166);
    ASSERT_GT(w->tickerWidth, 0);
    int ticks = 0;
    while (w->tickerX != 330 && ticks < 10000) {
        w->TimerTimer();
        ++ticks;
    }
    EXPECT_EQ(ticks, 166 + w->tickerWidth + 1);
}

TEST_F(MainWindow, CommandsOpenTheirPagesAndToolWindows)
{
    std::vector<std::pair<std::string, QWidget*>> opened;
    auto opener
        = [&](const char* name) { return [&opened, name](QWidget* parent) { opened.emplace_back(name, parent); }; };
    auto w = open(1024, ToolWindows { opener("about"), opener("ping"), opener("addrSearch"), opener("placeSearch") });

    w->About->trigger();
    w->Ping->trigger();
    w->AddrSearch->trigger();
    w->PlaceSearch->trigger();
    const std::vector<std::pair<std::string, QWidget*>> expected { { "about", w.get() }, { "ping", w.get() },
        { "addrSearch", w.get() }, { "placeSearch", w.get() } };
    EXPECT_EQ(opened, expected);

    w->Techer->trigger();
    w->N7->trigger();
    w->D1->trigger();
    w->A1->trigger();
    QTest::mouseClick(w->Label1, Qt::LeftButton);
    QTest::mouseClick(w->Label2, Qt::LeftButton);
    EXPECT_EQ(pages,
        QStringList({ gui::kHomePage, gui::kForumPage, gui::kSiteRoot, gui::kDirectoryPage, gui::kSiteRootSlash,
            gui::kForumPage }));

    // Without openers the commands do nothing.
    TMain bare;
    bare.About->trigger();
    bare.Ping->trigger();
    bare.AddrSearch->trigger();
    bare.PlaceSearch->trigger();
    EXPECT_EQ(opened.size(), 4u);
}

TEST_F(MainWindow, SockMenuItemSelectsSock5AndReadsWithoutTests)
{
    http->respond(feed::BuildFeedContainer(NewsFeed({})));
    auto w = open();
    clickCheckBox(*w);

    for (int run = 1; run <= 2; ++run) { // a second time with SOCK5 already selected reads again
        w->Sock51->trigger();
        ASSERT_TRUE(Settled(*w));
        EXPECT_EQ(w->RadioIndex(), 0);
        EXPECT_EQ(w->lastReadOutcome(), tester::ReadOutcome::Filled);
        EXPECT_EQ(w->readCommand().testRunCount(), run);
    }
    EXPECT_EQ(w->GroupBox1->title(), QStringLiteral("Sock5 :"));
    ASSERT_EQ(w->List->rowCount(), 10);
    EXPECT_EQ(caption(*w, 4), QStringLiteral("速度↓"));
    for (int row = 0; row < 10; ++row) {
        EXPECT_TRUE(cell(*w, row, 1) == "127.0.0.9" || cell(*w, row, 1) == "127.0.0.8") << row;
        EXPECT_EQ(cell(*w, row, 3), QStringLiteral("-"));
        EXPECT_EQ(cell(*w, row, 4), QStringLiteral("0"));
    }
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(MainWindow, ExitReleasesWhatTheShowTook)
{
    writeLocations({ { 0x7F000000, 0x7FFFFFFF, "本机" } });

    auto w = open();
    ASSERT_NE(net::LoadedLocationDatabase(), nullptr);
    ASSERT_TRUE(net::socketsStarted());
    ASSERT_NE(w->Feed, nullptr);

    w->ExitSystem->trigger();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->Feed, nullptr);
    EXPECT_EQ(net::LoadedLocationDatabase(), nullptr);
    EXPECT_FALSE(net::socketsStarted());
}

TEST_F(MainWindow, TabLeavesTheListAndTheToolBarLettersWorkWithAlt)
{
    http->respond(feed::BuildFeedContainer(NewsFeed({})));
    std::vector<std::string> opened;
    auto opener = [&](const char* name) { return [&opened, name](QWidget*) { opened.emplace_back(name); }; };
    auto w = open(1024, ToolWindows { opener("about"), opener("ping"), opener("addrSearch"), opener("placeSearch") });
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    clickCheckBox(*w);

    // Alt and the letters of the six tool-bar captions (a button so pressed clicks a moment later).
    QTest::keyClick(w.get(), Qt::Key_R, Qt::AltModifier);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return w->lastReadOutcome() == tester::ReadOutcome::Filled; }));
    ASSERT_EQ(w->List->rowCount(), 10);
    // The offscreen platform leaves no window active once the note has gone.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    for (const auto key : { Qt::Key_I, Qt::Key_S, Qt::Key_P }) {
        const std::size_t before = opened.size();
        QTest::keyClick(w.get(), key, Qt::AltModifier);
        EXPECT_TRUE(testing_support::WaitUntil([&] { return opened.size() > before; }, std::chrono::seconds(5)));
    }
    EXPECT_EQ(opened, (std::vector<std::string> { "placeSearch", "addrSearch", "ping" }));
    QTest::keyClick(w.get(), Qt::Key_M, Qt::AltModifier);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !pages.isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(pages, QStringList({ gui::kHomePage }));

    // Tab leaves the list, with its first column still in view, and comes back round to it;
    // Shift+Tab goes back to the control before it.
    w->List->setFocus();
    w->List->setCurrentIndex(w->ResultTable->index(0, 0));
    QTest::keyClick(w->List, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), w->List);
    EXPECT_EQ(w->List->horizontalScrollBar()->value(), 0);
    int presses = 1;
    while (QApplication::focusWidget() != w->List && presses < 10) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ++presses;
    }
    EXPECT_EQ(QApplication::focusWidget(), w->List);
    EXPECT_EQ(presses, 4); // the proxy kind, the two options, the list
    QTest::keyClick(w->List, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w->verifyCheckBox);

    QTest::keyClick(w.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !w->isVisible(); }, std::chrono::seconds(5)));
}

} // namespace
