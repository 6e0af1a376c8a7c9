// The main window: the read command, the proxy list, the news ticker and the commands that open
// the tool windows and the maker's pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QMainWindow>

#include "common/Bytes.h"
#include "feed/FeedLoader.h"
#include "gui/LocalProxy.h"
#include "gui/PostedFrontEnd.h"
#include "platform/ProxyFetcher.h"
#include "tester/ReadCommand.h"
#include "tester/ReadFrontEnd.h"
#include "tester/ReadWorker.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QToolBar;
class ProxyListView;
namespace gui {
class GroupFrame;
class ProxyTableModel;
} // namespace gui
class TickerBox;
class TMessageForm;

// Openers of the tool windows, each showing its window modally over the given parent and returning
// at once (the window is the parent's child until it closes). An empty entry opens nothing.
struct ToolWindows
{
    std::function<void(QWidget*)> about;
    std::function<void(QWidget*)> ping;
    std::function<void(QWidget*)> addrSearch;
    std::function<void(QWidget*)> placeSearch;
};

// What the window takes from its surroundings; the defaults are the program's own.
struct MainOptions
{
    // The screen width that picks the list's font size; the primary screen's when empty.
    std::function<int()> screenWidth;
    // The feed's HTTP client; the platform's when null.
    std::shared_ptr<platform::HttpClient> http;
    feed::LoadOptions load;
    tester::ReadOptions read;
    // Locates the read's rows; the loaded location database when empty. What it throws fails the read.
    tester::LocationLookup lookup;
    // Fetches through proxies for verified reads, on the read's thread; when null, the Asio one,
    // made at the first of them.
    std::shared_ptr<platform::ProxyFetcher> fetcher;
    // A verified read's judge (empty: the feed's settings or the publisher's), limits and window;
    // its fetcher is the one above.
    tester::VerifiedReadOptions verify;
    // "本地代理": where it listens, its limits.
    gui::LocalProxyOptions localProxy;
    // How often "自动复查" checks the listed proxies again.
    std::chrono::milliseconds recheckInterval { std::chrono::minutes(2) };
};

// The feed loads and the reads run on the core's worker thread (tester::ReadWorker); what they say
// comes back posted to this window's thread, which never waits for the network.
class TMain : public QMainWindow, private gui::ReadTarget
{
    Q_OBJECT

public:
    explicit TMain(ToolWindows tools = {}, MainOptions options = {}, QWidget* parent = nullptr);
    ~TMain() override;

    // The list's font size in points for a screen width in pixels.
    static int ListFontSize(int screenWidth);

    // The selected proxy kind: 0 "SOCK5", 1 "HTTP".
    int RadioIndex() const;
    bool reading() const { return m_reading; }
    // A feed load or a read runs on the worker.
    bool busy() const { return m_reading || m_loading || m_rechecking; }
    // What the last read command (or one turned away while another ran) came to.
    std::optional<tester::ReadOutcome> lastReadOutcome() const { return m_lastOutcome; }
    // Only while the window is not busy.
    const tester::ReadCommand& readCommand() const { return m_worker->readCommand(); }

    // The window's state.
    std::int32_t tickerX = 0;
    std::int32_t tickerWidth = 0;
    std::string tickerText; // GBK
    std::string forumUrl; // GBK
    std::string homeUrl; // GBK
    QString ipText;
    QString ipPortText;
    // The ten rows and their order (sortColumn 1..5 or 0, sortDirection 0 "↓" or 1 "↑"), shown by List.
    gui::ProxyTableModel* ResultTable = nullptr;
    // The decompressed feed, as the last load left it: made at show, released at close, empty when
    // there is none. Shared with the worker, which never changes a feed it has handed out.
    std::shared_ptr<const common::Bytes> Feed;

signals:
    // The close has completed: the worker has stopped and the tool windows are gone.
    void closed();
    // A load or a read has ended and the window takes commands again.
    void idle();

public slots:
    void FormShow();
    void FormClose();
    void ReadDataExecute();
    void ExitSystemExecute();
    void AboutExecute();
    void PingExecute();
    void AddrSearchExecute();
    void PlaceSearchExecute();
    void Sock51Click();
    void Http1Click();
    void CheckProxyExecute();
    // Beyond the Parts: reads prove each proxy through the judge, and the list shows the verdicts.
    void VerifyProxyExecute();
    // The proxies the last verified read left out, and why, in a window of their own.
    void LeftOutExecute();
    // Beyond the Parts: a local SOCKS5 and HTTP proxy over the listed proxies, while checked.
    void LocalProxyToggled(bool on);
    // One re-check of the listed proxies now (what the "自动复查" timer runs); nothing while busy.
    void RecheckTimerTimer();
    void TecherExecute();
    void N7Click();
    void Label1Click();
    void Label2Click();
    void D1Click();
    void A1Click();
    void TimerTimer();
    void FillList();
    void ListColumnClick(int column);
    void ListMouseDown(Qt::MouseButton button, const QPoint& pos);
    void PM1Click(QAction* sender);
    // Beyond the two popup items: every connected row, and Ctrl+C on the selected row, as ip:port.
    void CopyAllClick();
    void CopyRowExecute();

    // Starts loading the Feed on the worker, with the progress note and the new-version notice.
    void LoadFeed();
    // The ticker's layout from the Feed (the worker has saved the settings from it).
    void UpdateFromFeed();

protected:
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildActions();
    void buildMenus();
    void buildCentral();
    void openTool(const std::function<void(QWidget*)>& opener);
    // The window's width and the list's columns with or without the verify columns.
    void applyVerifyLayout();
    // The ticker between the links, narrowed by the local proxy's address while that shows.
    void placeTicker(int extra);
    // The local proxy's options, its re-checks through the judge of the window's verified reads.
    gui::LocalProxyOptions localProxyOptions();
    // A progress note showing text, centred on the screen or over this window.
    std::unique_ptr<TMessageForm> showNote(std::string_view text, bool onScreen);
    // The commands that would start a read (or change how it reads) while one runs.
    void setReadsEnabled(bool enabled);
    void closeToolWindows();
    // ReadDataExecute, for the user or (automatic) for the local proxy.
    void startRead(bool automatic);
    // False for a message of the local proxy's read when one of them has said its failure already.
    bool mayTell();

    // tester::ReadFrontEnd, posted from the worker
    void readStarted(std::string_view caption) override;
    void showProgress(std::string_view text) override;
    void closeProgress() override;
    void showMessage(std::string_view text, std::string_view title) override;
    void judgeFailed(const verify::JudgeFailure& failure) override;
    void notice(tester::ReadNotice notice) override;
    void pump(const tester::ReadProgress& progress) override;
    void showResults(const tester::ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection) override;
    void stageChanged(tester::ReadStage stage) override;
    void showVerifiedResults(
        std::span<const tester::CheckedRow> rows, std::int32_t sortColumn, std::int32_t sortDirection) override;
    void showLeftOut(std::span<const tester::CheckedRow> rows) override;
    void privateLeftOut(std::int32_t count, std::int32_t drawable) override;
    // feed::FeedObserver, posted from the worker
    void progressStarted(std::string_view text) override;
    void progressFinished() override;
    void newVersion(std::string_view text, std::int32_t version) override;
    // tester::WorkerEvents, posted from the worker
    void feedLoaded(const tester::LoadedFeed& loaded) override;
    void jobFinished(std::optional<tester::ReadOutcome> outcome, const std::string& failure) override;
    void rechecked(const tester::RecheckResult& result) override;

public:
    // Controls and actions, named as the window's layout names them.
    QAction* ExitSystem = nullptr;
    QAction* About = nullptr;
    QAction* Ping = nullptr;
    QAction* AddrSearch = nullptr;
    QAction* ReadData = nullptr;
    QAction* Techer = nullptr;
    QAction* PlaceSearch = nullptr;
    QAction* CheckProxy = nullptr;
    QAction* VerifyProxy = nullptr; // "验证代理(&V)", off at start
    QAction* LeftOut = nullptr; // "未通过的代理(&F)...", once a verified read has left some out
    QAction* LocalProxyAction = nullptr; // "本地代理(&L)", off at start
    QAction* AutoRecheck = nullptr; // "自动复查(&A)", off at start
    QAction* Sock51 = nullptr;
    QAction* Http1 = nullptr;
    QAction* N7 = nullptr;
    QAction* D1 = nullptr;
    QAction* A1 = nullptr;
    QAction* PM1 = nullptr;
    QAction* PM2 = nullptr;
    QAction* PM3 = nullptr; // "复制全部"
    QMenu* MN1 = nullptr;
    QMenu* MN2 = nullptr;
    QMenu* MN3 = nullptr;
    QMenu* PM = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolBar* ToolBar2 = nullptr;
    gui::GroupFrame* Radio = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* verifyCheckBox = nullptr;
    QPushButton* leftOutButton = nullptr; // LeftOut beside the verify option, while it is on
    gui::GroupFrame* GroupBox2 = nullptr;
    gui::GroupFrame* GroupBox1 = nullptr;
    ProxyListView* List = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* localProxyLabel = nullptr; // "本地代理: 127.0.0.1:8087" in the status strip, while on
    TickerBox* Box = nullptr;
    QTimer* Timer = nullptr;
    QTimer* RecheckTimer = nullptr; // every recheckInterval while AutoRecheck is on
    QTimer* AgeTimer = nullptr; // moves the "复查" column's ages on, each second

private:
    ToolWindows m_tools;
    MainOptions m_options;
    QButtonGroup* m_radioButtons = nullptr;
    std::unique_ptr<TMessageForm> m_readNote;
    std::unique_ptr<TMessageForm> m_loadNote;
    std::optional<tester::ReadOutcome> m_lastOutcome;
    std::vector<tester::CheckedRow> m_leftOut; // of the last verified read
    QString m_privateLeftOut; // the read's line on the proxies left out of its draw, or empty
    bool m_nothingToDraw = false; // the read left out every proxy of the feed
    std::string m_dataUrl; // of the last feed download
    bool m_shown = false;
    bool m_closed = false;
    bool m_reading = false;
    bool m_readVerified = false; // the running read proves its proxies
    bool m_unsignedJudge = false; // the running read's judge has no key: the proof is the nonce alone
    bool m_loading = false;
    bool m_rechecking = false;
    // A read the local proxy asks for runs; a read has said why it failed (or that the run's limit
    // is met), and the local proxy's next ones, one every pause, keep quiet until a read fills.
    bool m_autoRead = false;
    bool m_autoSaid = false;
    feed::ProxyKind m_listedKind = feed::ProxyKind::Http; // of the rows listed
    std::vector<tester::CheckedRow> m_recheckSent; // the rows the running re-check has
    // The worker calls the poster, which posts to this window; the worker goes first.
    std::unique_ptr<gui::PostedFrontEnd> m_poster;
    std::unique_ptr<tester::ReadWorker> m_worker;
    std::unique_ptr<gui::LocalProxy> m_localProxy; // while LocalProxyAction is on
};
