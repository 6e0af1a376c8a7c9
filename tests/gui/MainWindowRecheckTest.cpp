// "自动复查": the listed proxies checked again on a timer, the age of each one's last pass in a
// column, and one that failed twice replaced by a new verified draw.
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <QHeaderView>
#include <QMenu>
#include <QTimer>
#include <QRegularExpression>

#include "common/Ipv4.h"
#include "gui/MainWindowSupport.h"
#include "gui/ProxyListView.h"
#include "gui/ProxyTableModel.h"
#include "support/Loopback.h"
#include "support/LoopbackJudge.h"
#include "support/TestProxies.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackIp;
using testing_support::Settled;
using testing_support::WaitUntil;

class MainWindowRecheck : public testing_support::MainWindowTest
{
protected:
    testing_support::NoProxyEnvironment m_noProxy;
    testing_support::LoopbackJudge m_judge;
};

TEST_F(MainWindowRecheck, AProxyThatFailsTwiceIsReplacedByANewVerifiedOne)
{
    // Twelve working proxies: a read lists ten, two are spares.
    std::map<std::string, std::unique_ptr<testing_support::TestProxy>> proxies;
    feed::FeedContent content;
    content.version = feed::kProgramVersion;
    for (std::uint8_t i = 1; i <= 12; ++i) {
        auto proxy = std::make_unique<testing_support::TestProxy>(
            testing_support::ProxyBehaviour::Http, LoopbackIp(0, 95, i), LoopbackIp(0, 94, i));
        content.http.push_back({ LoopbackIp(0, 94, i), proxy->port() });
        proxies[common::FormatDotted(LoopbackIp(0, 94, i)) + ':' + std::to_string(proxy->port())] = std::move(proxy);
    }
    content.settings = { "http://127.0.0.1:1/feed", "2", "3", m_judge.url(), "http://127.0.0.1:1/bbs", "http://127.0.0.1:1/" };
    MainOptions options;
    options.http = testing_support::ServingFeed(content);
    options.recheckInterval = 200ms;
    options.verify.fetch.connectTimeout = 500ms;
    options.verify.fetch.totalTimeout = 1000ms;
    options.verify.window.connectLimit = 500ms;
    TMain w({}, std::move(options));
    w.Timer->stop();
    w.show();
    ASSERT_TRUE(Settled(w));
    w.VerifyProxy->setChecked(true);
    w.ReadData->trigger();
    ASSERT_TRUE(Settled(w));
    ASSERT_EQ(w.List->rowCount(), 10);
    const auto listed = [&] {
        std::set<std::string> shown;
        for (int row = 0; row < w.List->rowCount(); ++row)
            shown.insert(w.ResultTable->addressAndPort(row).toStdString());
        return shown;
    };
    const std::set<std::string> first = listed();

    // Off at start, in the 辅助 menu; on, it adds the column of ages and widens the window for it.
    EXPECT_FALSE(w.AutoRecheck->isChecked());
    EXPECT_TRUE(w.MN2->actions().contains(w.AutoRecheck));
    const int width = w.width();
    w.AutoRecheck->setChecked(true);
    EXPECT_EQ(w.width(), width + 60);
    const int ages = w.ResultTable->recheckColumnIndex();
    ASSERT_EQ(ages, 8);
    EXPECT_EQ(w.List->model()->headerData(ages, Qt::Horizontal).toString(), QStringLiteral("复查"));
    const QRegularExpression age(QStringLiteral("^\\d+秒前$"));
    for (int row = 0; row < 10; ++row)
        EXPECT_TRUE(age.match(w.List->cellText(row, ages)).hasMatch()) << w.List->cellText(row, ages).toStdString();
    EXPECT_GE(w.List->viewport()->width(),
        w.List->horizontalHeader()->sectionPosition(ages) + w.List->columnWidth(ages));

    // One listed proxy goes away: two failed re-checks later a spare, verified, takes its place.
    const std::string gone = *first.begin();
    proxies.erase(gone);
    ASSERT_TRUE(WaitUntil([&] { return !listed().contains(gone) && !w.busy(); }, 30s));
    const std::set<std::string> now = listed();
    EXPECT_EQ(now.size(), 10u);
    for (const std::string& address : now)
        EXPECT_TRUE(proxies.contains(address)) << address;
    std::vector<std::string> kept;
    std::set_intersection(first.begin(), first.end(), now.begin(), now.end(), std::back_inserter(kept));
    EXPECT_EQ(kept.size(), 9u);
    for (int row = 0; row < 10; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(w.ResultTable->checkedRows()[static_cast<std::size_t>(row)].verify.verified);
        EXPECT_EQ(w.List->cellText(row, 6), QStringLiteral("高匿"));
    }

    // Off again: the column and the width go, and no more re-checks run.
    w.AutoRecheck->setChecked(false);
    EXPECT_EQ(w.width(), width);
    EXPECT_EQ(w.ResultTable->recheckColumnIndex(), -1);
    QTest::qWait(400);
    EXPECT_FALSE(w.busy());
}

} // namespace
