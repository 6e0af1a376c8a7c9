#include "pool/Clock.h"
#include "pool/Schedule.h"
#include "pool/Sources.h"

#include "feed/Feed.h"

#include <gtest/gtest.h>

#include <set>

namespace pool {
namespace {

constexpr TimeMs kMinute = 60 * 1000;
// 2026-12-25T00:00:00Z, on an hour.
constexpr TimeMs kT0 = 1798156800000;

PoolCheckResult passed(std::int32_t ms)
{
    PoolCheckResult r;
    r.passed = true;
    r.failure = verify::VerifyFailure::None;
    r.judged = true;
    r.verifyMs = ms;
    r.connectMs = 1;
    r.anonymity = verify::Anonymity::Anonymous;
    r.exitIp = "127.0.0.9";
    return r;
}

PoolCheckResult failed(verify::VerifyFailure why = verify::VerifyFailure::TimedOut)
{
    PoolCheckResult r;
    r.failure = why;
    return r;
}

TEST(Schedule, BackoffDoublesFromThePeriodUpToItsBound)
{
    const SchedulePolicy policy;
    const struct
    {
        std::int32_t streak;
        TimeMs delay;
    } cases[] = { { 0, 5 * kMinute }, { 1, 5 * kMinute }, { 2, 10 * kMinute }, { 3, 20 * kMinute },
        { 7, 320 * kMinute }, { 8, 360 * kMinute }, { 100, 360 * kMinute } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.streak);
        EXPECT_EQ(RecheckDelay(c.streak, policy), c.delay);
    }
}

TEST(Schedule, NeverPassedProxyLeavesAfterItsFailuresButOneThatPassedStays)
{
    const SchedulePolicy policy;
    ProxyRecord fresh;
    EXPECT_FALSE(ApplyCheck(fresh, failed(), kT0, policy));
    EXPECT_EQ(fresh.nextCheck, kT0 + 5 * kMinute);
    EXPECT_FALSE(ApplyCheck(fresh, failed(), kT0 + 5 * kMinute, policy));
    EXPECT_EQ(fresh.nextCheck, kT0 + 15 * kMinute);
    EXPECT_TRUE(ApplyCheck(fresh, failed(verify::VerifyFailure::Refused), kT0 + 15 * kMinute, policy));
    EXPECT_EQ(fresh.lastFailure, "refused");

    ProxyRecord once;
    ApplyCheck(once, passed(40), kT0, policy);
    for (int i = 1; i <= 20; ++i)
        EXPECT_FALSE(ApplyCheck(once, failed(), kT0 + i * kHourMs, policy)) << i;
    EXPECT_EQ(once.failStreak, 20);
    EXPECT_EQ(once.nextCheck, kT0 + 20 * kHourMs + 6 * kHourMs);
    EXPECT_EQ(StateOf(once), ProxyState::Failing);
    EXPECT_EQ(once.anonymity, "anonymous") << "the last pass's grade stays for the history";
}

TEST(Schedule, PassRecordsTimeExitAndClearsTheFailure)
{
    ProxyRecord r;
    ApplyCheck(r, failed(), kT0, {});
    ApplyCheck(r, passed(120), kT0 + kMinute, {});
    EXPECT_EQ(StateOf(r), ProxyState::Working);
    EXPECT_EQ(r.failStreak, 0);
    EXPECT_EQ(r.lastFailure, "");
    EXPECT_EQ(r.checks, 2);
    EXPECT_EQ(r.passes, 1);
    EXPECT_EQ(r.lastPassed, kT0 + kMinute);
    EXPECT_EQ(r.exitIp, "127.0.0.9");
    EXPECT_EQ(MedianMs(r.passTimes), 120);
    // Unjudged passes (connect-only) keep the grade they had and count the connect.
    PoolCheckResult connectOnly = passed(0);
    connectOnly.judged = false;
    connectOnly.connectMs = 7;
    connectOnly.exitIp.clear();
    ApplyCheck(r, connectOnly, kT0 + 2 * kMinute, {});
    EXPECT_EQ(r.exitIp, "127.0.0.9");
}

TEST(Schedule, MedianOfTheLastTenPasses)
{
    PassTimes t;
    EXPECT_FALSE(MedianMs(t));
    for (int ms : { 900, 800, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 })
        AddPassTime(t, ms);
    // 900 and 800 have left the ring; of 1..10 the lower middle is 5.
    EXPECT_EQ(MedianMs(t), 5);
    PassTimes two;
    AddPassTime(two, 30);
    AddPassTime(two, 10);
    EXPECT_EQ(MedianMs(two), 10);
}

TEST(Schedule, LastDayCountsForgetHoursThatWentBy)
{
    HourCounts c;
    CountHour(c, kT0, true);
    CountHour(c, kT0 + 10 * kMinute, false);
    CountHour(c, kT0 + 5 * kHourMs, true);
    EXPECT_EQ(LastDay(c, kT0 + 5 * kHourMs).checks, 3);
    EXPECT_EQ(LastDay(c, kT0 + 5 * kHourMs).passes, 2);
    // The first hour's two checks fall out once 24 hours have gone by since it.
    EXPECT_EQ(LastDay(c, kT0 + 24 * kHourMs).checks, 1);
    EXPECT_EQ(LastDay(c, kT0 + 29 * kHourMs).checks, 0);
    // A ring reused after a long silence starts clean.
    CountHour(c, kT0 + 100 * kHourMs, false);
    EXPECT_EQ(LastDay(c, kT0 + 100 * kHourMs).checks, 1);
    EXPECT_EQ(LastDay(c, kT0 + 100 * kHourMs).passes, 0);
    // A clock that went back counts into the newest hour, not into a cleared one.
    CountHour(c, kT0 + 99 * kHourMs, true);
    EXPECT_EQ(LastDay(c, kT0 + 100 * kHourMs).checks, 2);
}

ProxyRecord record(std::int64_t id, std::string kind, int passes, int fails, std::int32_t ms)
{
    ProxyRecord r;
    r.id = id;
    r.kind = std::move(kind);
    r.host = "127.0.0." + std::to_string(id);
    TimeMs t = kT0;
    for (int i = 0; i < fails; ++i)
        ApplyCheck(r, failed(), t += kMinute, {});
    for (int i = 0; i < passes; ++i)
        ApplyCheck(r, passed(ms), t += kMinute, {});
    return r;
}

TEST(Schedule, BestFirstByStateUptimeThenMedian)
{
    std::vector<ProxyRecord> records;
    records.push_back(record(1, "http", 1, 1, 10)); // 50%, fast
    records.push_back(record(2, "http", 4, 0, 300)); // 100%, slow
    records.push_back(record(3, "socks5", 4, 0, 20)); // 100%, fast
    records.push_back(record(4, "http", 0, 0, 0)); // new
    ProxyRecord failing = record(5, "http", 3, 0, 5);
    ApplyCheck(failing, failed(), kT0 + kHourMs, {});
    records.push_back(failing);
    const TimeMs now = kT0 + 2 * kHourMs;

    const auto ids = [&](const ProxyFilter& f) {
        std::vector<std::int64_t> out;
        for (const auto& r : SelectBest(records, f, now))
            out.push_back(r.id);
        return out;
    };
    EXPECT_EQ(ids({}), (std::vector<std::int64_t> { 3, 2, 1 }));
    EXPECT_EQ(ids({ .all = true }), (std::vector<std::int64_t> { 3, 2, 1, 5, 4 }));
    EXPECT_EQ(ids({ .kind = "http" }), (std::vector<std::int64_t> { 2, 1 }));
    EXPECT_EQ(ids({ .maxMs = 100 }), (std::vector<std::int64_t> { 3, 1 }));
    EXPECT_EQ(ids({ .minUptime = 60.0 }), (std::vector<std::int64_t> { 3, 2 }));
    EXPECT_EQ(ids({ .anonymity = "elite" }), (std::vector<std::int64_t> {}));
    EXPECT_EQ(ids({ .anonymity = "anonymous" }), (std::vector<std::int64_t> { 3, 2, 1 }));
    EXPECT_EQ(ids({ .limit = 1 }), (std::vector<std::int64_t> { 3 }));
}

TEST(Schedule, TokensRoundTrip)
{
    std::set<std::string_view> tokens;
    for (auto f : { verify::VerifyFailure::NoAnswer, verify::VerifyFailure::Refused, verify::VerifyFailure::NeedsPassword,
             verify::VerifyFailure::WrongPassword, verify::VerifyFailure::HostUnreachable,
             verify::VerifyFailure::NotAProxy, verify::VerifyFailure::TimedOut, verify::VerifyFailure::Cancelled,
             verify::VerifyFailure::AnswerAltered, verify::VerifyFailure::TargetStatus,
             verify::VerifyFailure::TextNotFound }) {
        EXPECT_EQ(FailureFromToken(FailureToken(f)), f);
        tokens.insert(FailureToken(f));
    }
    EXPECT_EQ(tokens.size(), 11u) << "each failure keeps its own token";
    for (auto a : { verify::Anonymity::Transparent, verify::Anonymity::Anonymous, verify::Anonymity::Elite })
        EXPECT_EQ(AnonymityFromToken(AnonymityToken(a)), a);
    EXPECT_FALSE(FailureFromToken("bogus"));
}

TEST(Clock, IsoUtc)
{
    EXPECT_EQ(FormatIsoUtc(0), "");
    EXPECT_EQ(FormatIsoUtc(kT0 + 7 * kHourMs + 4 * kMinute + 27999), "2026-12-25T07:04:27Z");
    EXPECT_EQ(FormatIsoUtc(951782400000), "2000-02-29T00:00:00Z");
    EXPECT_EQ(FormatIsoUtc(1000), "1970-01-01T00:00:01Z");
}

TEST(SourceBody, ListsInCheckFormsAndFeeds)
{
    // Every form check reads, a byte order mark included.
    const std::string list = "\xEF\xBB\xBF# mine\n127.0.0.2:8080\r\nsocks5://127.0.0.3:1080 # fast\nnot a proxy\n"
                             "127.0.0.4:0\nsocks4://u:p@127.0.0.5:1080\n127.0.0.6\t3128\n";
    auto parsed = ParseSourceBody(common::Bytes(list.begin(), list.end()));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->proxies.size(), 4u);
    EXPECT_EQ(parsed->proxies[0].kind, "http");
    EXPECT_EQ(parsed->proxies[1].kind, "socks5");
    EXPECT_EQ(parsed->proxies[1].host, "127.0.0.3");
    EXPECT_EQ(parsed->proxies[2].kind, "socks4");
    EXPECT_EQ(parsed->proxies[2].user, "u");
    EXPECT_EQ(parsed->proxies[2].password, "p");
    EXPECT_EQ(parsed->proxies[3].port, 3128);
    EXPECT_EQ(parsed->refused, 2);

    feed::FeedContent content;
    content.socks5.push_back({ 0x0500007F, 1080 });
    content.http.push_back({ 0x0600007F, 65536 + 3128 });
    const common::Bytes container = feed::BuildFeedContainer(content);
    auto fromFeed = ParseSourceBody(container);
    ASSERT_TRUE(fromFeed) << fromFeed.error().message;
    ASSERT_EQ(fromFeed->proxies.size(), 2u);
    EXPECT_EQ(fromFeed->proxies[0].host, "127.0.0.5");
    EXPECT_EQ(fromFeed->proxies[1].port, 3128);

    common::Bytes broken = container;
    broken.resize(broken.size() / 2);
    auto refused = ParseSourceBody(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, common::ErrorCode::Corruption);
}

TEST(SourceBody, DueByPeriod)
{
    SourceRecord s;
    s.periodMs = 10 * kMinute;
    EXPECT_TRUE(SourceDue(s, kT0));
    s.lastFetched = kT0;
    EXPECT_FALSE(SourceDue(s, kT0 + 10 * kMinute - 1));
    EXPECT_TRUE(SourceDue(s, kT0 + 10 * kMinute));
}

} // namespace
} // namespace pool
