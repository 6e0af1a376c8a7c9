#include "gui/ProxyMain.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QPoint>
#include <QRadioButton>
#include <QRect>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/platform/FetchHelper.h"
#include "feed/Feed.h"
#include "gui/Browser.h"
#include "gui/Clipboard.h"
#include "gui/GbkText.h"
#include "gui/GroupFrame.h"
#include "proxy/AsioProxyFetcher.h"
#include "gui/LinkLabel.h"
#include "gui/ProgressNote.h"
#include "gui/MessageBox.h"
#include "gui/WindowTexts.h"
#include "gui/ProxyListView.h"
#include "gui/ProxyTableModel.h"
#include "gui/TickerBox.h"
#include "gui/WindowFont.h"
#include "gui/dialogs/LeftOut.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "tester/ReadTexts.h"

namespace {

constexpr int kClientWidth = 501;
constexpr int kClientHeight = 352;
constexpr int kPanel2Height = 34;
constexpr int kRadioWidth = 269;
// The status strip: the ticker between the two links, the right link 408 pixels in.
constexpr QRect kTickerBoxRect { 68, 1, 333, 20 };
constexpr QPoint kForumLinkPos { 408, 4 };
constexpr int kTickerInterval = 50; // ms
constexpr int kTickerRestartInset = 3;
constexpr int kListColumnCount = gui::ProxyTableModel::kColumns;
constexpr int kColumnWidths[kListColumnCount] = { 140, 60, 50, 80, 170, 10 };
// The verify columns (the check's time, anonymity, exit location) and the blank one after them;
// the window widens by their width while they show (and by the 2 pixels that the five columns
// already lack), so that every captioned column is in view.
constexpr int kVerifyColumnWidths[] = { 50, 70, 170, 10 };
constexpr int kVerifyExtraWidth = 50 + 70 + 170 + 2;
// "复查", the age of a row's last pass, while the re-check is on.
constexpr int kRecheckColumnWidth = 60;

const QString kDownloadHint = QStringLiteral("Orlu软件下载系统，下载软件的到这里吧！");


} // namespace

TMain::TMain(ToolWindows tools, MainOptions options, QWidget* parent)
    : QMainWindow(parent)
    , m_tools(std::move(tools))
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("TMain"));
    setWindowTitle(QStringLiteral("Norvane 2005"));
    // Fixed border, minimise but no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(gui::WindowFont(14));

    tester::WorkerOptions work;
    work.http = m_options.http ? m_options.http : std::shared_ptr<platform::HttpClient>(platform::MakeHelperHttpClient());
    work.load = m_options.load;
    work.read = m_options.read;
    work.lookup = m_options.lookup;
    if (!work.lookup)
        work.lookup = [](std::uint32_t ipKey) { return std::string(net::LookupLocation(ipKey)); };
    // A verified read connects on the fetcher's event loop too: no thread per probe.
    m_options.verify.window.connectInFetcher = true;
    // Called on the worker: the fetcher is made and driven from there alone.
    work.fetcher = [given = m_options.fetcher]() -> common::Result<std::shared_ptr<platform::ProxyFetcher>> {
        if (given)
            return given;
        return std::shared_ptr<platform::ProxyFetcher>(proxy::MakeProxyFetcher());
    };
    m_poster = std::make_unique<gui::PostedFrontEnd>(this, static_cast<gui::ReadTarget&>(*this));
    m_worker = std::make_unique<tester::ReadWorker>(std::move(work), *m_poster, *m_poster, *m_poster,
        gui::kForumPage.toStdString(), gui::kSiteRoot.toStdString());

    buildActions();
    buildMenus();
    buildCentral();
    applyVerifyLayout();

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(kTickerInterval);
    connect(Timer, &QTimer::timeout, this, &TMain::TimerTimer);
    Timer->start();

    RecheckTimer = new QTimer(this);
    RecheckTimer->setObjectName(QStringLiteral("RecheckTimer"));
    RecheckTimer->setInterval(m_options.recheckInterval);
    connect(RecheckTimer, &QTimer::timeout, this, &TMain::RecheckTimerTimer);
    AgeTimer = new QTimer(this);
    AgeTimer->setInterval(1000);
    connect(AgeTimer, &QTimer::timeout, ResultTable, &gui::ProxyTableModel::refreshAges);
    connect(AutoRecheck, &QAction::toggled, this, [this](bool on) {
        ResultTable->setRecheckColumn(on);
        applyVerifyLayout();
        if (on) {
            RecheckTimer->start();
            AgeTimer->start();
        } else {
            RecheckTimer->stop();
            AgeTimer->stop();
        }
    });
}

TMain::~TMain()
{
    // Nothing may call back into a window that is going.
    m_worker->stop();
    // A window destroyed without a close still gives back what its show took.
    if (m_shown && !m_closed)
        FormClose();
}

int TMain::ListFontSize(int screenWidth)
{
    if (screenWidth > 1024)
        return 12;
    if (screenWidth > 800)
        return 11;
    if (screenWidth > 640)
        return 10;
    return 9;
}

int TMain::RadioIndex() const
{
    return m_radioButtons->checkedId();
}

void TMain::buildActions()
{
    QStyle* s = style();
    auto make = [this](const char* name, const QString& text, const QString& hint, const QIcon& icon) {
        auto* action = new QAction(icon, text, this);
        action->setObjectName(QLatin1String(name));
        action->setToolTip(hint.isEmpty() ? QString(text).remove(QLatin1Char('&')) : hint);
        action->setStatusTip(hint);
        return action;
    };
    ExitSystem = make("ExitSystem", QStringLiteral("退出(&X)"), QStringLiteral("退出系统"),
        s->standardIcon(QStyle::SP_DialogCloseButton));
    About = make("About", QStringLiteral("关于(&H)..."), QString(), s->standardIcon(QStyle::SP_MessageBoxInformation));
    Ping = make(
        "Ping", QStringLiteral("Ping(&P)"), QStringLiteral("Ping IP地址"), s->standardIcon(QStyle::SP_DriveNetIcon));
    AddrSearch = make("AddrSearch", QStringLiteral("IP=>地址(&S)"), QStringLiteral("查找IP地址"),
        s->standardIcon(QStyle::SP_FileDialogContentsView));
    ReadData = make("ReadData", QStringLiteral("读数据(&R)"), QStringLiteral("读取代理数据"),
        s->standardIcon(QStyle::SP_BrowserReload));
    Techer = make("Techer", QStringLiteral("主页(&M)"), QStringLiteral("有什么问题上主页看看"),
        s->standardIcon(QStyle::SP_DirHomeIcon));
    PlaceSearch = make("PlaceSearch", QStringLiteral("地区=>IP(&I)"), QStringLiteral("查找地区的IP段"),
        s->standardIcon(QStyle::SP_FileDialogDetailedView));
    CheckProxy = make("CheckProxy", QStringLiteral("是否测试代理"),
        QStringLiteral("当使用防火墙并封锁很多端口的用户不要进行代理端口测试(当读取代理死机也不要测试)"), QIcon());
    // Triggering a checkable action flips it: that is all its Execute does.
    CheckProxy->setCheckable(true);
    CheckProxy->setChecked(true);
    VerifyProxy = make("VerifyProxy", QStringLiteral("验证代理(&V)"),
        QStringLiteral("通过每个代理读取验证页，只保留真正能用的代理，并显示匿名度和出口地址"), QIcon());
    VerifyProxy->setCheckable(true);
    VerifyProxy->setChecked(false);
    connect(VerifyProxy, &QAction::toggled, this, &TMain::applyVerifyLayout);
    LeftOut = make("LeftOut", QStringLiteral("未通过的代理(&F)..."), QStringLiteral("上次验证时未通过的代理和原因"), QIcon());
    LeftOut->setEnabled(false);
    connect(LeftOut, &QAction::triggered, this, &TMain::LeftOutExecute);
    LocalProxyAction = make("LocalProxyAction", QStringLiteral("本地代理(&L)"),
        QStringLiteral("在本机开一个SOCKS5和HTTP代理，经列表中的代理转发，并自动换掉失效的"), QIcon());
    LocalProxyAction->setCheckable(true);
    LocalProxyAction->setChecked(false);
    connect(LocalProxyAction, &QAction::toggled, this, &TMain::LocalProxyToggled);
    AutoRecheck = make("AutoRecheck", QStringLiteral("自动复查(&A)"),
        QStringLiteral("每两分钟复查列出的代理，两次未通过的换一个新验证的"), QIcon());
    AutoRecheck->setCheckable(true);
    AutoRecheck->setChecked(false);

    connect(ExitSystem, &QAction::triggered, this, &TMain::ExitSystemExecute);
    connect(About, &QAction::triggered, this, &TMain::AboutExecute);
    connect(Ping, &QAction::triggered, this, &TMain::PingExecute);
    connect(AddrSearch, &QAction::triggered, this, &TMain::AddrSearchExecute);
    connect(ReadData, &QAction::triggered, this, &TMain::ReadDataExecute);
    connect(Techer, &QAction::triggered, this, &TMain::TecherExecute);
    connect(PlaceSearch, &QAction::triggered, this, &TMain::PlaceSearchExecute);

    Sock51 = make("Sock51", QStringLiteral("读取Sock5数据(&S)"), QString(), QIcon());
    Http1 = make("Http1", QStringLiteral("读取Http数据(&H)"), QString(), QIcon());
    N7 = make("N7", QStringLiteral("Orlu时空论坛(&C)"), gui::kForumHint, QIcon());
    D1 = make("D1", QStringLiteral("Orlu下载(&D)"), kDownloadHint, QIcon());
    A1 = make("A1", QStringLiteral("Orlu网址大全(&A)"), QStringLiteral("Orlu网址大全"), QIcon());
    connect(Sock51, &QAction::triggered, this, &TMain::Sock51Click);
    connect(Http1, &QAction::triggered, this, &TMain::Http1Click);
    connect(N7, &QAction::triggered, this, &TMain::N7Click);
    connect(D1, &QAction::triggered, this, &TMain::D1Click);
    connect(A1, &QAction::triggered, this, &TMain::A1Click);
}

void TMain::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    MN1 = bar->addMenu(QStringLiteral(" 系统 "));
    MN1->setObjectName(QStringLiteral("MN1"));
    MN1->addAction(ReadData);
    MN1->addSeparator();
    MN1->addAction(Sock51);
    MN1->addAction(Http1);
    MN1->addSeparator();
    MN1->addAction(ExitSystem);

    MN2 = bar->addMenu(QStringLiteral(" 辅助 "));
    MN2->setObjectName(QStringLiteral("MN2"));
    MN2->addAction(AddrSearch);
    MN2->addAction(PlaceSearch);
    MN2->addAction(Ping);
    MN2->addSeparator();
    MN2->addAction(CheckProxy);
    MN2->addAction(VerifyProxy);
    MN2->addAction(LeftOut);
    MN2->addAction(LocalProxyAction);
    MN2->addAction(AutoRecheck);

    MN3 = bar->addMenu(QStringLiteral(" 帮助 "));
    MN3->setObjectName(QStringLiteral("MN3"));
    MN3->addAction(Techer);
    MN3->addAction(N7);
    MN3->addAction(D1);
    MN3->addAction(A1);
    MN3->addSeparator();
    MN3->addAction(About);

    PM = new QMenu(this);
    PM->setObjectName(QStringLiteral("PM"));
    PM1 = PM->addAction(QString());
    PM1->setObjectName(QStringLiteral("PM1"));
    PM2 = PM->addAction(QString());
    PM2->setObjectName(QStringLiteral("PM2"));
    connect(PM1, &QAction::triggered, this, [this] { PM1Click(PM1); });
    connect(PM2, &QAction::triggered, this, [this] { PM1Click(PM2); });
    PM->addSeparator();
    PM3 = PM->addAction(QStringLiteral("复制全部"));
    PM3->setObjectName(QStringLiteral("PM3"));
    connect(PM3, &QAction::triggered, this, &TMain::CopyAllClick);
}

void TMain::buildCentral()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The cool bar: the three menus as drop-down buttons over the six command buttons.
    auto* coolBar = new QFrame(central);
    coolBar->setObjectName(QStringLiteral("CoolBar1"));
    coolBar->setFixedHeight(63);
    auto* bands = new QVBoxLayout(coolBar);
    bands->setContentsMargins(2, 1, 2, 1);
    bands->setSpacing(1);
    ToolBar1 = new QToolBar(coolBar);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFixedHeight(22);
    for (QMenu* menu : { MN1, MN2, MN3 }) {
        auto* button = new QToolButton(ToolBar1);
        button->setText(menu->title());
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setAutoRaise(true);
        button->setMinimumWidth(49);
        // As the command buttons: the menus are the menu bar's to reach from the keyboard.
        button->setFocusPolicy(Qt::NoFocus);
        ToolBar1->addWidget(button);
    }
    ToolBar2 = new QToolBar(coolBar);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar2->setMovable(false);
    ToolBar2->setFont(gui::WindowFont(12));
    ToolBar2->setIconSize(QSize(16, 16));
    ToolBar2->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (QAction* action : { ReadData, PlaceSearch, AddrSearch, Ping, Techer, ExitSystem }) {
        // The caption with its letter: the button takes Alt and the letter as its shortcut.
        action->setIconText(action->text());
        ToolBar2->addAction(action);
        if (QWidget* button = ToolBar2->widgetForAction(action)) {
            button->setFixedSize(79, 36);
            button->setCursor(Qt::PointingHandCursor);
        }
    }
    bands->addWidget(ToolBar1);
    bands->addWidget(ToolBar2);
    column->addWidget(coolBar);

    // The proxy kind and the test option: the titles sit on the frames' top lines, the buttons
    // below them, inside the frames.
    auto* panel2 = new QWidget(central);
    panel2->setObjectName(QStringLiteral("Panel2"));
    panel2->setFixedHeight(kPanel2Height);
    Radio = new gui::GroupFrame(QStringLiteral("代理类型："), panel2);
    Radio->setObjectName(QStringLiteral("Radio"));
    Radio->setGeometry(0, 0, kRadioWidth, kPanel2Height);
    Radio->setCursor(Qt::PointingHandCursor);
    const int buttonTop = Radio->titleHeight() - 1;
    const int buttonHeight = kPanel2Height - buttonTop - 2;
    m_radioButtons = new QButtonGroup(this);
    auto* sock5Radio = new QRadioButton(QStringLiteral("SOCK5"), Radio);
    sock5Radio->setObjectName(QStringLiteral("sock5RadioButton"));
    sock5Radio->setGeometry(10, buttonTop, 120, buttonHeight);
    auto* httpRadio = new QRadioButton(QStringLiteral("HTTP"), Radio);
    httpRadio->setObjectName(QStringLiteral("httpRadioButton"));
    httpRadio->setGeometry(138, buttonTop, 120, buttonHeight);
    m_radioButtons->addButton(sock5Radio, 0);
    m_radioButtons->addButton(httpRadio, 1);
    httpRadio->setChecked(true);

    GroupBox2 = new gui::GroupFrame(QStringLiteral("参数："), panel2);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(kRadioWidth, 0, kClientWidth - kRadioWidth, kPanel2Height);
    CheckBox1 = new QCheckBox(CheckProxy->text(), GroupBox2);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    // As wide as its text, which leaves room for the verify option beside it.
    CheckBox1->setGeometry(12, buttonTop, CheckBox1->sizeHint().width(), buttonHeight);
    CheckBox1->setCursor(Qt::PointingHandCursor);
    CheckBox1->setToolTip(QStringLiteral("当读取数据错误的时候，请取消测试！"));
    CheckBox1->setChecked(CheckProxy->isChecked());
    connect(CheckBox1, &QCheckBox::clicked, this, &TMain::CheckProxyExecute);
    verifyCheckBox = new QCheckBox(QStringLiteral("验证代理"), GroupBox2);
    verifyCheckBox->setObjectName(QStringLiteral("verifyCheckBox"));
    const int verifyLeft = CheckBox1->geometry().right() + 8;
    verifyCheckBox->setGeometry(verifyLeft, buttonTop, kClientWidth - kRadioWidth - verifyLeft - 2, buttonHeight);
    verifyCheckBox->setCursor(Qt::PointingHandCursor);
    verifyCheckBox->setToolTip(VerifyProxy->toolTip());
    connect(verifyCheckBox, &QCheckBox::clicked, this, &TMain::VerifyProxyExecute);
    leftOutButton = new QPushButton(QStringLiteral("未通过的代理"), GroupBox2);
    leftOutButton->setObjectName(QStringLiteral("leftOutButton"));
    leftOutButton->setFlat(true);
    leftOutButton->setCursor(Qt::PointingHandCursor);
    leftOutButton->setToolTip(LeftOut->toolTip());
    leftOutButton->setFocusPolicy(Qt::TabFocus);
    leftOutButton->resize(leftOutButton->sizeHint().width(), buttonHeight + 2);
    leftOutButton->move(0, buttonTop - 1); // at the frame's right end: applyVerifyLayout
    leftOutButton->setEnabled(false);
    leftOutButton->hide();
    connect(leftOutButton, &QPushButton::clicked, this, &TMain::LeftOutExecute);
    connect(LeftOut, &QAction::changed, leftOutButton, [this] { leftOutButton->setEnabled(LeftOut->isEnabled()); });
    connect(VerifyProxy, &QAction::toggled, verifyCheckBox, &QCheckBox::setChecked);
    connect(CheckProxy, &QAction::toggled, CheckBox1, &QCheckBox::setChecked);
    column->addWidget(panel2);

    // The list.
    GroupBox1 = new gui::GroupFrame(QString(), central);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* listBox = new QVBoxLayout(GroupBox1);
    listBox->setContentsMargins(0, 0, 0, 0);
    List = new ProxyListView(GroupBox1);
    // The group's frame is the list's border: the five captioned columns then end at the edge.
    List->setFrameShape(QFrame::NoFrame);
    List->setObjectName(QStringLiteral("List"));
    List->setFont(gui::WindowFont(16));
    ResultTable = new gui::ProxyTableModel(this);
    ResultTable->setObjectName(QStringLiteral("ResultTable"));
    List->setModel(ResultTable); // column widths: applyVerifyLayout
    List->verticalHeader()->hide();
    List->horizontalHeader()->setSectionsClickable(true);
    List->horizontalHeader()->setHighlightSections(false);
    List->horizontalHeader()->setStretchLastSection(false);
    List->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    List->setShowGrid(true);
    // The six columns are a little wider than the list; a scroll bar for the blank last column
    // would cost a row.
    List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the next control instead of walking its cells.
    List->setTabKeyNavigation(false);
    List->setWordWrap(false);
    List->setSortingEnabled(false);
    List->setTextElideMode(Qt::ElideRight);
    // The selection stays visible when the list loses the focus.
    QPalette palette = List->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(
        QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::HighlightedText));
    List->setPalette(palette);
    connect(List->horizontalHeader(), &QHeaderView::sectionClicked, this,
        [this](int logical) { ListColumnClick(logical + 1); });
    connect(List, &ProxyListView::mousePressed, this, &TMain::ListMouseDown);
    connect(List, &ProxyListView::copyRequested, this, &TMain::CopyRowExecute);
    listBox->addWidget(List);
    column->addWidget(GroupBox1, 1);
    setTabOrder(sock5Radio, httpRadio);
    setTabOrder(httpRadio, CheckBox1);
    setTabOrder(CheckBox1, verifyCheckBox);
    setTabOrder(verifyCheckBox, leftOutButton);
    setTabOrder(leftOutButton, List);

    // The status strip: two links and the news ticker between them.
    auto* panel1 = new QFrame(central);
    Panel1 = panel1;
    panel1->setObjectName(QStringLiteral("Panel1"));
    panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel1->setFixedHeight(22);
    Label1 = gui::MakeLinkLabel(
        panel1, "Label1", QStringLiteral("Orlu网络"), kDownloadHint, gui::WindowFont(14));
    Label1->adjustSize();
    Label1->move(4, 4);
    Label1->installEventFilter(this);
    Box = new TickerBox(panel1);
    Box->setObjectName(QStringLiteral("Box"));
    Box->setGeometry(kTickerBoxRect); // both move with the window's width: applyVerifyLayout
    Box->setFont(font());
    Label2 = gui::MakeLinkLabel(
        panel1, "Label2", QStringLiteral("Orlu时空论坛"), gui::kForumHint, gui::WindowFont(14));
    Label2->adjustSize();
    Label2->move(kForumLinkPos);
    Label2->installEventFilter(this);
    localProxyLabel = new QLabel(panel1);
    localProxyLabel->setObjectName(QStringLiteral("localProxyLabel"));
    localProxyLabel->hide();
    column->addWidget(panel1);

    setCentralWidget(central);
}

void TMain::setVisible(bool visible)
{
    // Centred on the desktop when it first appears.
    if (visible && !m_shown && !testAttribute(Qt::WA_Moved))
        if (const QScreen* on = screen()) {
            QRect placed(QPoint(0, 0), size());
            placed.moveCenter(on->availableGeometry().center());
            setGeometry(placed); // the client area: its frame is not known before it shows
        }
    // The start-up runs once the window is on the screen, not from its show event, which comes
    // before the window is mapped: the database and the download would hold the first frame back.
    QMainWindow::setVisible(visible);
    if (visible && isVisible())
        FormShow();
}

void TMain::FormShow()
{
    if (m_shown)
        return;
    m_shown = true;
    forumUrl = gui::kForumPage.toStdString();
    homeUrl = gui::kSiteRoot.toStdString();
    net::StartSockets();
    // Without the database every location reads "-"; nothing to tell the user.
    (void)net::MapLocationDatabase(net::kDefaultDatabaseName);
    ResultTable->clear();

    int width = 0;
    if (m_options.screenWidth)
        width = m_options.screenWidth();
    else if (const QScreen* screen = this->screen())
        width = screen->geometry().width();
    QFont listFont = List->font();
    listFont.setPointSize(ListFontSize(width));
    List->setFont(listFont);
    // Rows as tall as the text, so that the ten rows fit the fixed window at every size.
    List->verticalHeader()->setMinimumSectionSize(1);
    List->verticalHeader()->setDefaultSectionSize(QFontMetrics(listFont).height());

    Feed = std::make_shared<const common::Bytes>();
    tickerText = std::string(feed::kWelcomeText);
    LoadFeed();
}

void TMain::FormClose()
{
    if (m_closed || !m_shown)
        return;
    m_closed = true;
    m_localProxy.reset();
    m_readNote.reset();
    m_loadNote.reset();
    Feed.reset();
    net::FreeLocationDatabase();
    net::StopSockets();
}

void TMain::closeEvent(QCloseEvent* event)
{
    if (!m_closed) {
        // The window goes at once; the download, the probes and the checks end within about a
        // second of the stop, and no call of the worker waits for this thread.
        hide();
        closeToolWindows();
        m_worker->stop();
        FormClose();
        m_reading = false;
        m_loading = false;
    }
    QMainWindow::closeEvent(event);
    emit closed();
}

void TMain::closeToolWindows()
{
    // The tool windows and message boxes are this window's children until they close; each tool
    // window stops its own work as it closes.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->isVisible() && !qobject_cast<TMessageForm*>(child))
            child->close();
}

void TMain::setReadsEnabled(bool enabled)
{
    for (QAction* read : { ReadData, Sock51, Http1 })
        read->setEnabled(enabled);
    LeftOut->setEnabled(enabled && !m_leftOut.empty());
    // The options of a running read are fixed; a verified read greys the test option anyway.
    VerifyProxy->setEnabled(enabled);
    verifyCheckBox->setEnabled(enabled);
    CheckProxy->setEnabled(enabled && !VerifyProxy->isChecked());
    CheckBox1->setEnabled(enabled && !VerifyProxy->isChecked());
}

void TMain::LoadFeed()
{
    if (!Feed || busy() || m_closed || !m_worker->load())
        return;
    // The window goes on during the download: show that a read must wait for it.
    m_loading = true;
    setReadsEnabled(false);
}

void TMain::feedLoaded(const tester::LoadedFeed& loaded)
{
    if (m_closed)
        return;
    Feed = loaded.feed;
    forumUrl = loaded.forumUrl;
    homeUrl = loaded.homeUrl;
    m_dataUrl = loaded.dataUrl;
    tickerText = std::string(feed::kWelcomeText);
    if (loaded.saved && !*loaded.saved) {
        gui::MessageBox::error(
            this, gui::SettingsFileErrorText(QString::fromStdString(m_options.load.settingsPath), loaded.saved->error()));
        return;
    }
    UpdateFromFeed();
}

void TMain::jobFinished(std::optional<tester::ReadOutcome> outcome, const std::string& failure)
{
    if (outcome)
        m_lastOutcome = outcome;
    if (m_closed)
        return;
    m_loading = false;
    m_reading = false;
    m_rechecking = false;
    // A cancelled or failed read no longer says it is done, so its note may still be up.
    m_readNote.reset();
    m_loadNote.reset();
    setReadsEnabled(true);
    if (outcome && *outcome == tester::ReadOutcome::Filled && ResultTable->rowCount() > 0)
        m_autoSaid = false;
    if (outcome && *outcome == tester::ReadOutcome::Failed) {
        // What was caught is the core's English, for whoever reads the program's output.
        if (!failure.empty())
            qWarning("norvane: the read failed: %s", failure.c_str());
        if (mayTell())
            gui::MessageBox::error(this, gui::ReadFailedText());
    } else if (outcome && *outcome != tester::ReadOutcome::Cancelled && m_nothingToDraw && mayTell()) {
        // The note that said it is gone with the read; without this the empty rows say nothing.
        gui::MessageBox::warning(this, QStringLiteral("读取数据"), gui::NothingToDrawText(m_privateLeftOut));
    } else if (outcome && *outcome == tester::ReadOutcome::Filled && m_readVerified && ResultTable->rowCount() == 0
        && mayTell()) {
        // Else the empty list after the checks says nothing, and the note that counted them is gone.
        gui::MessageBox::warning(this, gui::VerifyTitle(), gui::NoneVerifiedText());
    }
    m_autoRead = false;
    emit idle();
}

void TMain::UpdateFromFeed()
{
    tickerText = std::string(feed::kWelcomeText);
    if (!Feed || Feed->empty())
        return;
    tickerText = feed::TickerText(feed::NewsText(*Feed));
    // The box draws in the window's font; measure in the same one.
    Box->setFont(font());
    const QString text = gui::FromGbk(tickerText);
    tickerWidth = QFontMetrics(Box->font()).horizontalAdvance(text);
    tickerX = Box->width() / 2;
    Box->setTicker(text, tickerX);
}

void TMain::TimerTimer()
{
    --tickerX;
    if (tickerX < -tickerWidth)
        tickerX = Box->width() - kTickerRestartInset;
    Box->setTicker(gui::FromGbk(tickerText), tickerX);
}

void TMain::ReadDataExecute()
{
    startRead(false);
}

bool TMain::mayTell()
{
    // The user's own reads always tell; after any told failure the local proxy's keep quiet.
    const bool tell = !m_autoRead || !m_autoSaid;
    m_autoSaid = true;
    return tell;
}

void TMain::startRead(bool automatic)
{
    if (m_closed || !m_shown)
        return;
    if (busy()) {
        // The commands are greyed meanwhile; one that comes all the same is turned away.
        m_lastOutcome = tester::ReadOutcome::Busy;
        return;
    }
    const feed::ProxyKind kind = RadioIndex() == 0 ? feed::ProxyKind::Socks5 : feed::ProxyKind::Http;
    const bool verified = VerifyProxy->isChecked();
    m_listedKind = kind;
    const bool started = verified ? m_worker->verifiedRead(kind, m_options.verify)
                                  : m_worker->read(kind, CheckProxy->isChecked());
    if (!started)
        return;
    m_reading = true;
    m_autoRead = automatic;
    m_readVerified = verified;
    m_unsignedJudge = false;
    setReadsEnabled(false);
}

void TMain::ExitSystemExecute()
{
    close();
}

void TMain::openTool(const std::function<void(QWidget*)>& opener)
{
    if (opener)
        opener(this);
}

void TMain::AboutExecute()
{
    openTool(m_tools.about);
}

void TMain::PingExecute()
{
    openTool(m_tools.ping);
}

void TMain::AddrSearchExecute()
{
    openTool(m_tools.addrSearch);
}

void TMain::PlaceSearchExecute()
{
    openTool(m_tools.placeSearch);
}

void TMain::Sock51Click()
{
    m_radioButtons->button(0)->setChecked(true);
    ReadDataExecute();
}

void TMain::Http1Click()
{
    m_radioButtons->button(1)->setChecked(true);
    ReadDataExecute();
}

void TMain::CheckProxyExecute()
{
    CheckProxy->setChecked(!CheckProxy->isChecked());
}

void TMain::VerifyProxyExecute()
{
    VerifyProxy->setChecked(!VerifyProxy->isChecked());
}

void TMain::applyVerifyLayout()
{
    const bool verify = VerifyProxy->isChecked();
    const bool recheck = AutoRecheck->isChecked();
    const int width = kClientWidth + (verify ? kVerifyExtraWidth : 0) + (recheck ? kRecheckColumnWidth : 0);
    // A shown window widens and narrows about its centre, and so stays where it was put.
    const int centreX = geometry().center().x();
    setFixedSize(width, kClientHeight + menuBar()->sizeHint().height());
    if (isVisible())
        move(centreX - (width - 1) / 2 - (geometry().x() - x()), y());
    GroupBox2->resize(width - kRadioWidth, GroupBox2->height());
    leftOutButton->move(GroupBox2->width() - leftOutButton->width() - 6, leftOutButton->y());
    leftOutButton->setVisible(verify);
    // The ticker takes the extra width, and the right link keeps its place at the strip's end.
    const int extra = width - kClientWidth;
    placeTicker(extra);
    Label2->move(kForumLinkPos + QPoint(extra, 0));
    // A narrower box would leave a text that entered at the wider one's end out of sight for seconds.
    tickerX = std::min(tickerX, Box->width() - kTickerRestartInset);
    Box->setTicker(Box->text(), tickerX);
    ResultTable->setVerifyColumns(verify);
    // A verified read always tests the connects first: the test option has no say meanwhile.
    CheckProxy->setEnabled(!verify);
    CheckBox1->setEnabled(!verify);
    for (int c = 0; c < kListColumnCount - 1; ++c)
        List->setColumnWidth(c, kColumnWidths[c]);
    int next = kListColumnCount - 1;
    if (verify) {
        for (std::size_t i = 0; i + 1 < std::size(kVerifyColumnWidths); ++i)
            List->setColumnWidth(next++, kVerifyColumnWidths[i]);
    }
    if (recheck)
        List->setColumnWidth(next++, kRecheckColumnWidth);
    List->setColumnWidth(next, kColumnWidths[kListColumnCount - 1]);
}

void TMain::placeTicker(int extra)
{
    QRect box = kTickerBoxRect.adjusted(0, 0, extra, 0);
    if (!localProxyLabel->isHidden()) {
        localProxyLabel->adjustSize();
        localProxyLabel->move(box.right() + 1 - localProxyLabel->width(), box.top() + (box.height() - localProxyLabel->height()) / 2);
        box.setRight(localProxyLabel->x() - 9);
    }
    Box->setGeometry(box);
}

gui::LocalProxyOptions TMain::localProxyOptions()
{
    auto options = m_options.localProxy;
    if (!options.judge)
        options.judge = [this] { return gui::LocalProxy::JudgeOf(Feed.get(), m_dataUrl, m_options.verify); };
    return options;
}

void TMain::LocalProxyToggled(bool on)
{
    if (!on) {
        m_localProxy.reset();
    } else if (!m_localProxy) {
        auto proxy = std::make_unique<gui::LocalProxy>(
            *ResultTable, [this] { return RadioIndex() == 0 ? feed::ProxyKind::Socks5 : feed::ProxyKind::Http; },
            [this] {
                // Too few left in service: a new read replaces the list, and the proxy follows it.
                if (!m_shown || m_closed || busy())
                    return;
                // Past the run's limit each such read would only be refused.
                if (readCommand().testRunCount() >= tester::kMaxReadsPerRun) {
                    if (!m_autoSaid)
                        showMessage(tester::kTooManyReadsText, tester::kTooManyReadsTitle);
                    m_autoSaid = true;
                    return;
                }
                startRead(true);
            },
            localProxyOptions());
        if (auto started = proxy->start(); !started) {
            qWarning("norvane: the local proxy: %s", started.error().message.c_str());
            gui::MessageBox::error(this, gui::LocalProxyErrorText(started.error()));
            const QSignalBlocker quiet(LocalProxyAction);
            LocalProxyAction->setChecked(false);
            return;
        }
        m_localProxy = std::move(proxy);
    }
    localProxyLabel->setText(m_localProxy ? QStringLiteral("本地代理: ") + m_localProxy->address() : QString());
    localProxyLabel->setVisible(m_localProxy != nullptr);
    placeTicker(width() - kClientWidth);
    tickerX = std::min(tickerX, Box->width() - kTickerRestartInset);
}

void TMain::TecherExecute()
{
    gui::Browser::open(gui::kHomePage);
}

void TMain::N7Click()
{
    gui::Browser::open(gui::kForumPage);
}

void TMain::Label1Click()
{
    gui::Browser::open(gui::kSiteRootSlash);
}

void TMain::Label2Click()
{
    gui::Browser::open(gui::kForumPage);
}

void TMain::D1Click()
{
    gui::Browser::open(gui::kSiteRoot);
}

void TMain::A1Click()
{
    gui::Browser::open(gui::kDirectoryPage);
}

bool TMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && (watched == Label1 || watched == Label2)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton
            && static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint())) {
            if (watched == Label1)
                Label1Click();
            else
                Label2Click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMain::FillList()
{
    ResultTable->fill();
}

void TMain::ListColumnClick(int column)
{
    ResultTable->columnClicked(column);
}

void TMain::ListMouseDown(Qt::MouseButton button, const QPoint& pos)
{
    if (button != Qt::RightButton)
        return;
    const int row = List->selectedRow();
    if (row < 0)
        return;
    ipText = List->cellText(row, 0);
    ipPortText = ResultTable->addressAndPort(row);
    PM1->setText(QStringLiteral("复制 \"%1\"").arg(ipText));
    PM2->setText(QStringLiteral("复制 \"%1\"").arg(ipPortText));
    PM3->setEnabled(!ResultTable->connectedAddresses().isEmpty());
    PM->popup(List->viewport()->mapToGlobal(pos));
}

void TMain::PM1Click(QAction* sender)
{
    gui::Clipboard::setText(sender == PM1 ? ipText : ipPortText);
}

void TMain::CopyAllClick()
{
    const QStringList addresses = ResultTable->connectedAddresses();
    if (!addresses.isEmpty())
        gui::Clipboard::setText(addresses.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void TMain::CopyRowExecute()
{
    const int row = List->selectedRow();
    if (row >= 0)
        gui::Clipboard::setText(ResultTable->addressAndPort(row));
}

void TMain::readStarted(std::string_view caption)
{
    if (m_closed)
        return;
    m_privateLeftOut.clear();
    m_nothingToDraw = false;
    // The list keeps what it showed until the read has its rows, and column clicks sort that; a
    // verified read lists only proxies that passed, so it shows none until then.
    if (m_readVerified) {
        ResultTable->clearListed();
        m_leftOut.clear();
    }
    GroupBox1->setTitle(gui::FromGbk(caption));
}

std::unique_ptr<TMessageForm> TMain::showNote(std::string_view text, bool onScreen)
{
    // Transient for this window, so it stays above it and does not hide behind it on a click.
    auto note = std::make_unique<TMessageForm>(this);
    const QScreen* shownOn = screen();
    if (onScreen && shownOn != nullptr)
        note->centreOn(shownOn->availableGeometry());
    else
        note->centreOn(frameGeometry());
    note->show();
    note->SetMessageText(gui::FromGbk(text));
    return note;
}

void TMain::showProgress(std::string_view text)
{
    if (!m_closed)
        m_readNote = showNote(text, false);
}

void TMain::closeProgress()
{
    m_readNote.reset();
}

void TMain::showMessage(std::string_view text, std::string_view title)
{
    // The read's messages all say why it failed.
    if (!m_closed && mayTell())
        gui::MessageBox::warning(this, gui::FromGbk(title), gui::FromGbk(text));
}

void TMain::judgeFailed(const verify::JudgeFailure& failure)
{
    if (!m_closed && mayTell())
        gui::MessageBox::warning(this, gui::VerifyTitle(), gui::JudgeFailureText(failure));
}

void TMain::pump(const tester::ReadProgress& progress)
{
    if (m_readNote && !m_closed && progress.stage == tester::ReadStage::Verifying) {
        QString detail = gui::VerifyCountsText(progress.kept, progress.checks.finished, m_unsignedJudge);
        if (!m_privateLeftOut.isEmpty())
            detail += QLatin1Char('\n') + m_privateLeftOut;
        m_readNote->SetDetailText(detail);
    }
}

void TMain::notice(tester::ReadNotice notice)
{
    if (notice != tester::ReadNotice::UnsignedJudge)
        return;
    // Said on the note until the checks' counts take its place, and after them while they run.
    m_unsignedJudge = true;
    if (m_readNote && !m_closed)
        m_readNote->SetDetailText(gui::NoticeText(notice));
}

void TMain::privateLeftOut(std::int32_t count, std::int32_t drawable)
{
    if (m_closed)
        return;
    // A feed from elsewhere may not aim the probes at this machine or its network.
    m_privateLeftOut = gui::PrivateLeftOutText(count);
    m_nothingToDraw = drawable == 0;
    if (m_readNote)
        m_readNote->SetDetailText(m_privateLeftOut);
}

void TMain::RecheckTimerTimer()
{
    if (m_closed || !m_shown || busy() || ResultTable->rowCount() == 0)
        return;
    m_recheckSent.assign(ResultTable->checkedRows().begin(), ResultTable->checkedRows().end());
    for (tester::CheckedRow& row : m_recheckSent)
        row.kind = ResultTable->verified() ? row.kind : m_listedKind;
    std::optional<tester::VerifiedReadOptions> verify;
    if (ResultTable->verified())
        verify = m_options.verify;
    if (!m_worker->recheck(m_recheckSent, ResultTable->recheckFailures(), std::move(verify)))
        return;
    // Quietly, without a note: the commands that would start a read wait the few seconds.
    m_rechecking = true;
    setReadsEnabled(false);
}

void TMain::rechecked(const tester::RecheckResult& result)
{
    if (!m_closed && !result.cancelled && !result.failed && !result.judgeFailure)
        ResultTable->applyRecheck(m_recheckSent, result);
}

void TMain::showLeftOut(std::span<const tester::CheckedRow> rows)
{
    if (!m_closed)
        m_leftOut.assign(rows.begin(), rows.end());
}

void TMain::LeftOutExecute()
{
    if (m_leftOut.empty() || m_closed)
        return;
    // Modal without a loop of its own, as the tool windows are.
    auto* window = new gui::TLeftOutForm(m_leftOut, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
}

void TMain::showResults(const tester::ResultTable& table, std::int32_t column, std::int32_t direction)
{
    if (!m_closed)
        ResultTable->setResults(table, column, direction);
}

void TMain::stageChanged(tester::ReadStage stage)
{
    if (m_readNote && !m_closed)
        m_readNote->SetMessageText(gui::StageText(stage));
}

void TMain::showVerifiedResults(
    std::span<const tester::CheckedRow> rows, std::int32_t column, std::int32_t direction)
{
    if (!m_closed)
        ResultTable->setVerifiedResults(rows, column, direction);
}

void TMain::progressStarted(std::string_view text)
{
    // The start-up's download is told in the middle of the screen; one a read asks for, over the
    // window with the read's own note.
    if (!m_closed)
        m_loadNote = showNote(text, !m_reading);
}

void TMain::progressFinished()
{
    m_loadNote.reset();
}

void TMain::newVersion(std::string_view text, std::int32_t)
{
    if (!m_closed)
        gui::MessageBox::information(this, QStringLiteral("更新"), gui::FromGbk(text));
}
