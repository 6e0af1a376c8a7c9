// "本地代理" in the window: the endpoint in process over the listed proxies (real microsocks on
// loopback, each connecting onward from an exit of its own), curl as its client, and a target
// that answers with the address a request came from.
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <map>
#include <set>
#include <sys/wait.h>

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "endpoint/UpstreamSet.h"
#include "fakes/FakeHttpClient.h"
#include "gui/LocalProxy.h"
#include "gui/MainWindowSupport.h"
#include "gui/ProxyTableModel.h"
#include "gui/TickerBox.h"
#include "support/Loopback.h"
#include "support/LoopbackJudge.h"
#include "support/LoopbackServer.h"
#include "support/RealProxyServer.h"

namespace {

using testing_support::LoopbackIp;
using testing_support::RealProxyServer;
using testing_support::Settled;
using testing_support::WaitUntil;

// Answers every request with the dotted address it came from.
class ExitEcho final : public testing_support::LoopbackServer
{
public:
    ExitEcho()
        : LoopbackServer(LoopbackIp())
    {
        start();
    }
    ~ExitEcho() override { stop(); }

private:
    void serve(int client) override
    {
        std::string in;
        if (readHead(client, in) == 0)
            return;
        const std::uint32_t ip = peerOf(client);
        const auto* b = reinterpret_cast<const unsigned char*>(&ip);
        const std::string body
            = std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' + std::to_string(b[3]);
        sendAll(client,
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        finish(client);
    }
};

struct Curl
{
    int code = -1;
    std::string out;
};

Curl curl(const std::string& args)
{
    Curl result;
    // --noproxy '': the window's environment asks for no proxy, which curl would follow too.
    FILE* pipe = ::popen(("curl -sS --max-time 10 --noproxy '' " + args + " 2>&1").c_str(), "r");
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        result.out.append(chunk, n);
    const int status = ::pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class MainWindowLocalProxy : public testing_support::MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (::access("/usr/bin/curl", X_OK) != 0)
            GTEST_SKIP() << "curl is not installed";
        writeLocations({ { 0x7F000000, 0x7FFFFFFF, "本机地址" } });
    }

    // A microsocks on 127.0.1.exit leaving from 127.0.0.exit, listed in the next feed (a read
    // lists one proxy an address).
    void addUpstream(std::uint8_t exit)
    {
        const std::string from = "127.0.0." + std::to_string(exit);
        auto server = std::make_unique<RealProxyServer>("/usr/bin/microsocks",
            std::vector<std::string> { "-i", "@LISTEN@", "-p", "@PORT@", "-b", from }, "",
            std::map<std::string, std::string> { { "LISTEN", "127.0.1." + std::to_string(exit) } });
        if (!server->failure().empty())
            GTEST_SKIP() << server->failure();
        m_feed.socks5.push_back({ LoopbackIp(0, 1, exit), server->port() });
        m_upstreams["127.0.1." + std::to_string(exit)] = std::move(server);
        http->respond(feed::BuildFeedContainer(m_feed));
    }

    std::unique_ptr<TMain> open(bool verify = false, std::chrono::milliseconds readPause = std::chrono::milliseconds(500))
    {
        MainOptions options;
        options.verify.fetch.connectTimeout = std::chrono::milliseconds(500);
        options.verify.fetch.totalTimeout = std::chrono::milliseconds(1000);
        options.verify.window.connectLimit = std::chrono::milliseconds(500);
        options.http = http;
        options.screenWidth = [] { return 1280; };
        options.localProxy.port = 0;
        options.localProxy.allowPrivate = true; // the target is on loopback
        options.localProxy.minimum = 3;
        options.localProxy.reverify = std::chrono::milliseconds(300);
        options.localProxy.tick = std::chrono::milliseconds(100);
        options.localProxy.readPause = readPause;
        options.localProxy.connectTimeout = std::chrono::milliseconds(1000);
        auto w = std::make_unique<TMain>(ToolWindows {}, std::move(options));
        w->Timer->stop();
        w->VerifyProxy->setChecked(verify);
        w->show();
        EXPECT_TRUE(Settled(*w));
        return w;
    }

    std::string port(const TMain& w) const { return w.localProxyLabel->text().section(u':', -1).toStdString(); }

    // One request by SOCKS5 (the name resolved there) or HTTP; the exit it left from.
    std::string through(const TMain& w, bool socks)
    {
        const std::string proxy = socks ? "--socks5-hostname 127.0.0.1:" + port(w) : "-x http://127.0.0.1:" + port(w);
        const auto result = curl(proxy + " http://127.0.0.1:" + std::to_string(m_web.port()) + "/");
        EXPECT_EQ(result.code, 0) << result.out;
        return result.out;
    }

    // The state /status gives the upstream listening on entry ("127.0.1.x"); empty when unknown.
    std::string stateOf(const TMain& w, const std::string& entry)
    {
        const auto status = nlohmann::json::parse(curl("http://127.0.0.1:" + port(w) + "/status").out, nullptr, false);
        if (status.is_discarded())
            return {};
        for (const auto& upstream : status["upstreams"])
            if (upstream["address"].get<std::string>().starts_with(entry + ':'))
                return upstream["state"];
        return {};
    }

    std::shared_ptr<testing_support::FakeHttpClient> http = std::make_shared<testing_support::FakeHttpClient>();
    testing_support::NoProxyEnvironment m_noProxy;
    feed::FeedContent m_feed = testing_support::NewsFeed({});
    std::map<std::string, std::unique_ptr<RealProxyServer>> m_upstreams;
    ExitEcho m_web;
};

} // namespace

TEST_F(MainWindowLocalProxy, OffAtStartThenServesTheListedProxies)
{
    m_feed.socks5.clear();
    m_feed.http.clear();
    for (const std::uint8_t exit : { 2, 3, 4 })
        addUpstream(exit);
    auto w = open();
    EXPECT_FALSE(w->LocalProxyAction->isChecked());
    EXPECT_TRUE(w->LocalProxyAction->isCheckable());
    EXPECT_EQ(w->LocalProxyAction->text(), QStringLiteral("本地代理(&L)"));
    EXPECT_TRUE(w->MN2->actions().contains(w->LocalProxyAction));
    EXPECT_TRUE(w->localProxyLabel->isHidden());
    const QRect ticker = w->Box->geometry();

    w->Sock51->trigger();
    ASSERT_TRUE(Settled(*w));
    w->LocalProxyAction->trigger();
    ASSERT_TRUE(w->LocalProxyAction->isChecked()) << boxes.join(u'\n').toStdString();
    EXPECT_TRUE(w->localProxyLabel->isVisible());
    EXPECT_TRUE(w->localProxyLabel->text().startsWith(QStringLiteral("本地代理: 127.0.0.1:")))
        << w->localProxyLabel->text().toStdString();
    // The address sits at the ticker's end, which gives it the room, clear of the right link.
    EXPECT_LT(w->Box->geometry().right(), w->localProxyLabel->geometry().left());
    EXPECT_LT(w->localProxyLabel->geometry().right(), w->Label2->geometry().left());
    EXPECT_EQ(w->Box->geometry().left(), ticker.left());

    std::set<std::string> exits;
    for (int i = 0; i < 6; ++i)
        exits.insert(through(*w, i % 2 == 0));
    EXPECT_EQ(exits, (std::set<std::string> { "127.0.0.2", "127.0.0.3", "127.0.0.4" }));

    // Off: the port closes and the strip is as it was.
    const std::string was = port(*w);
    w->LocalProxyAction->trigger();
    EXPECT_TRUE(w->localProxyLabel->isHidden());
    EXPECT_EQ(w->Box->geometry(), ticker);
    EXPECT_NE(curl("--socks5-hostname 127.0.0.1:" + was + " http://127.0.0.1:" + std::to_string(m_web.port())).code, 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
}

TEST_F(MainWindowLocalProxy, KeepsWorkingWhileUpstreamsDieAndReadsAgain)
{
    // Twelve in the feed: a read lists ten, and two wait for the next read.
    m_feed.socks5.clear();
    m_feed.http.clear();
    for (std::uint8_t exit = 2; exit < 14; ++exit)
        addUpstream(exit);
    auto w = open();
    w->Sock51->trigger();
    ASSERT_TRUE(Settled(*w));
    w->LocalProxyAction->trigger();
    ASSERT_TRUE(w->LocalProxyAction->isChecked());
    const auto listed = [&] {
        std::set<std::string> entries;
        for (const QString& address : w->ResultTable->connectedAddresses())
            entries.insert(address.section(u':', 0, 0).toStdString());
        return entries;
    };
    const std::set<std::string> first = listed();
    ASSERT_EQ(first.size(), 10u);
    std::set<std::string> waiting;
    for (const auto& [entry, server] : m_upstreams)
        if (!first.contains(entry))
            waiting.insert(entry);

    // Killed one after another, with requests between: none fails. Below three in service the
    // window reads again, and the list and the proxy take the two that waited.
    std::set<std::string> survivors = first;
    for (const auto& entry : first) {
        if (survivors.size() == 2)
            break;
        m_upstreams[entry].reset();
        survivors.erase(entry);
        for (int i = 0; i < 2; ++i)
            through(*w, i == 0);
        // The next dies once this one is out of service, by its failures or its re-check.
        ASSERT_TRUE(WaitUntil([&] { return stateOf(*w, entry) != "active"; }, std::chrono::seconds(10))) << entry;
    }
    std::set<std::string> alive = survivors;
    alive.insert(waiting.begin(), waiting.end());
    for (int i = 0; i < 100 && (listed() != alive || w->busy()); ++i) {
        through(*w, i % 2 == 0);
        QTest::qWait(50);
    }
    ASSERT_EQ(listed(), alive);
    for (const auto& entry : survivors)
        m_upstreams[entry].reset();
    std::set<std::string> exits;
    for (int i = 0; i < 8; ++i)
        exits.insert(through(*w, i % 2 == 0));
    std::set<std::string> waitingExits;
    for (const auto& entry : waiting)
        waitingExits.insert("127.0.0." + entry.substr(entry.rfind('.') + 1));
    EXPECT_EQ(exits, waitingExits);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
}

TEST_F(MainWindowLocalProxy, APortTakenIsSaidAndTheOptionStaysOff)
{
    testing_support::AcceptingPort taken;
    MainOptions options;
    options.http = http;
    options.screenWidth = [] { return 1280; };
    options.localProxy.port = taken.port();
    TMain w(ToolWindows {}, std::move(options));
    w.Timer->stop();
    w.show();
    ASSERT_TRUE(Settled(w));
    w.LocalProxyAction->trigger();
    EXPECT_FALSE(w.LocalProxyAction->isChecked());
    EXPECT_TRUE(w.localProxyLabel->isHidden());
    ASSERT_EQ(boxes.size(), 1);
    // The window's words, not the socket layer's English.
    EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("本地代理不能启动: 端口已被别的程序占用。"))) << boxes[0].toStdString();
}

// Takes connections on ip:port and never answers: a proxy that died and left its port to a
// listener that is no proxy. A connect to it passes; nothing through it does.
class BlackHole
{
public:
    BlackHole(const std::string& ip, std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 64) == 0;
    }
    ~BlackHole() { ::close(m_fd); }
    bool listening() const { return m_listening; }

private:
    int m_fd = -1;
    bool m_listening = false;
};

TEST_F(MainWindowLocalProxy, AfterAVerifiedReadOnlyTheJudgeLetsOneBackIn)
{
    testing_support::LoopbackJudge judge;
    m_feed.socks5.clear();
    m_feed.http.clear();
    m_feed.settings = { "http://127.0.0.1:1/feed", "2", "3", judge.url(), "http://127.0.0.1:1/bbs", "http://127.0.0.1:1/" };
    for (const std::uint8_t exit : { 2, 3, 4, 5 }) // one benched leaves three: no new read
        addUpstream(exit);
    auto w = open(true);
    w->Sock51->trigger();
    ASSERT_TRUE(Settled(*w));
    ASSERT_TRUE(w->ResultTable->verified());
    ASSERT_EQ(w->ResultTable->checkedRows().size(), 4u) << boxes.join(u'\n').toStdString();
    w->LocalProxyAction->trigger();
    ASSERT_TRUE(w->LocalProxyAction->isChecked());
    through(*w, true);

    // Its port answers connects still, but forwards nothing: out of service it stays, where a
    // connect alone would let it back at the next tick.
    const auto port = static_cast<std::uint16_t>(m_feed.socks5[0].port);
    m_upstreams["127.0.1.2"].reset();
    BlackHole hole("127.0.1.2", port);
    ASSERT_TRUE(hole.listening());
    for (int i = 0; i < 40 && stateOf(*w, "127.0.1.2") == "active"; ++i) {
        through(*w, i % 2 == 0);
        QTest::qWait(50);
    }
    ASSERT_NE(stateOf(*w, "127.0.1.2"), "active");
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(150); // a re-check every 100 ms
        EXPECT_NE(stateOf(*w, "127.0.1.2"), "active") << i;
        const std::string exit = through(*w, i % 2 == 0);
        EXPECT_TRUE(exit == "127.0.0.3" || exit == "127.0.0.4" || exit == "127.0.0.5") << exit;
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
}

TEST_F(MainWindowLocalProxy, ItsOwnReadsStopAtTheRunsLimitWithOneWord)
{
    // Nothing listens at the feed's proxies: the local proxy asks for a new read at every pause.
    http->respond(feed::BuildFeedContainer(m_feed));
    auto w = open(false, std::chrono::milliseconds(10));
    w->CheckProxy->setChecked(false);
    w->Sock51->trigger();
    ASSERT_TRUE(Settled(*w));
    w->LocalProxyAction->trigger();
    ASSERT_TRUE(w->LocalProxyAction->isChecked());
    ASSERT_TRUE(WaitUntil([&] { return !w->busy() && w->readCommand().testRunCount() >= tester::kMaxReadsPerRun; },
        std::chrono::seconds(30)));
    // Past the limit the reads it would ask for are refused; it says so once, not at every pause.
    QTest::qWait(500);
    ASSERT_TRUE(Settled(*w));
    EXPECT_EQ(boxes, QStringList { QStringLiteral("测试数据|测试数据次数过多!") }) << boxes.size();
    EXPECT_EQ(w->lastReadOutcome(), tester::ReadOutcome::Filled);
    // The list keeps the last read's rows.
    EXPECT_EQ(w->ResultTable->rowCount(), tester::kResultRows);

    // The user's own read past the limit is told as ever.
    w->Sock51->trigger();
    ASSERT_TRUE(Settled(*w));
    EXPECT_EQ(boxes.size(), 2);
}

TEST_F(MainWindowLocalProxy, ItsOwnReadsWhileTheSiteIsDownSayItOnce)
{
    http->respond({}, 503);
    auto w = open(false, std::chrono::milliseconds(10));
    ASSERT_TRUE(w->Feed->empty());
    int reads = 0;
    QObject::connect(w.get(), &TMain::idle, w.get(), [&] { ++reads; });
    w->LocalProxyAction->trigger();
    ASSERT_TRUE(w->LocalProxyAction->isChecked());
    // With nothing to serve it asks for reads, and each fetches the feed again in vain.
    ASSERT_TRUE(WaitUntil([&] { return reads >= 4; }));
    ASSERT_TRUE(Settled(*w));
    EXPECT_EQ(boxes, QStringList { QStringLiteral("读取数据|不能从网站读取数据!") }) << boxes.size();

    // The user's own read is told as ever; once the site is back, the reads fill the list.
    w->ReadData->trigger();
    ASSERT_TRUE(Settled(*w));
    EXPECT_EQ(boxes.size(), 2);
    http->respond(feed::BuildFeedContainer(m_feed));
    ASSERT_TRUE(WaitUntil([&] { return !w->busy() && w->ResultTable->rowCount() == tester::kResultRows; }));
}
