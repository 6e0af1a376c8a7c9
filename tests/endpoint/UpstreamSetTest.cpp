#include "endpoint/UpstreamSet.h"

#include <gtest/gtest.h>

#include <map>

using namespace endpoint;

namespace {

UpstreamProxy upstream(std::uint16_t port, std::int32_t ms = -1, std::string country = {})
{
    UpstreamProxy p;
    p.host = "127.0.0.2";
    p.port = port;
    p.checkedMs = ms;
    p.country = std::move(country);
    return p;
}

std::uint16_t pickedPort(UpstreamSet& set, const PickRequest& request = {})
{
    const auto pick = set.pick(request);
    return pick ? pick->proxy.port : 0;
}

} // namespace

TEST(UpstreamSetTest, StrategiesChoose)
{
    UpstreamSet fastest(Strategy::Fastest, 1);
    fastest.add({ upstream(1, 300), upstream(2, 100), upstream(3, -1) });
    EXPECT_EQ(pickedPort(fastest), 2);
    EXPECT_EQ(pickedPort(fastest), 2);
    // A slow tunnel through it moves it behind the next one.
    fastest.succeeded(fastest.pick({})->id, 2000);
    EXPECT_EQ(pickedPort(fastest), 1);

    UpstreamSet turns(Strategy::RoundRobin, 1);
    turns.add({ upstream(1), upstream(2), upstream(3) });
    std::vector<std::uint16_t> order;
    for (int i = 0; i < 6; ++i)
        order.push_back(pickedPort(turns));
    EXPECT_EQ(order, (std::vector<std::uint16_t> { 1, 2, 3, 1, 2, 3 }));

    UpstreamSet random(Strategy::Random, 7);
    random.add({ upstream(1), upstream(2), upstream(3) });
    std::map<std::uint16_t, int> seen;
    for (int i = 0; i < 300; ++i)
        ++seen[pickedPort(random)];
    EXPECT_EQ(seen.size(), 3u);
    for (const auto& [port, count] : seen)
        EXPECT_GT(count, 50) << port;
}

TEST(UpstreamSetTest, DuplicatesAndExclusions)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    EXPECT_EQ(set.add({ upstream(1), upstream(1), upstream(2) }), 2u);
    EXPECT_EQ(set.add({ upstream(2), upstream(3) }), 1u);
    PickRequest request;
    request.exclude = { set.pick({})->id };
    const auto second = set.pick(request);
    ASSERT_TRUE(second);
    request.exclude.insert(second->id);
    const auto third = set.pick(request);
    ASSERT_TRUE(third);
    request.exclude.insert(third->id);
    EXPECT_FALSE(set.pick(request));
}

TEST(UpstreamSetTest, TwoFailuresInARowBenchUntilARecheckPasses)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream(1), upstream(2) });
    const UpstreamId first = set.pick({})->id;
    EXPECT_FALSE(set.failed(first, true));
    set.succeeded(first, 5); // a success in between resets the count
    EXPECT_FALSE(set.failed(first, true));
    EXPECT_FALSE(set.failed(first, false)); // the target's refusal is not the upstream's fault
    EXPECT_TRUE(set.failed(first, true));
    EXPECT_EQ(set.activeCount(), 1u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pickedPort(set), 2);
    ASSERT_EQ(set.inState(UpstreamState::Benched).size(), 1u);
    set.rechecked(first, true);
    EXPECT_EQ(set.activeCount(), 2u);
    // Failed re-checks take it out again, and kRechecksToDrop of them forget it.
    for (std::uint32_t i = 0; i < kRechecksToDrop; ++i)
        set.rechecked(first, false);
    EXPECT_EQ(set.snapshot().size(), 1u);
}

TEST(UpstreamSetTest, SessionsStickWhileTheirUpstreamWorks)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream(1), upstream(2), upstream(3) });
    PickRequest a;
    a.session = "a";
    const auto first = set.pick(a);
    set.succeeded(first->id, 1, "a");
    for (int i = 0; i < 5; ++i) {
        pickedPort(set); // others rotate meanwhile
        EXPECT_EQ(pickedPort(set, a), first->proxy.port);
    }
    set.failed(first->id, true);
    set.failed(first->id, true);
    const auto moved = set.pick(a);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->proxy.port, first->proxy.port);
    set.succeeded(moved->id, 1, "a");
    EXPECT_EQ(pickedPort(set, a), moved->proxy.port);
    // A restored upstream does not take its old sessions back.
    set.rechecked(first->id, true);
    EXPECT_EQ(pickedPort(set, a), moved->proxy.port);
}

TEST(UpstreamSetTest, RetainFollowsAReplacedList)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream(1), upstream(2), upstream(3) });
    PickRequest a;
    a.session = "a";
    const auto bound = set.pick(a);
    set.succeeded(bound->id, 1, "a");
    auto other = upstream(bound->proxy.port);
    other.kind = feed::ProxyKind::Http; // the same address of another kind is another upstream
    std::vector<UpstreamProxy> kept;
    for (const std::uint16_t port : std::initializer_list<std::uint16_t> { 1, 2, 3 })
        if (port != bound->proxy.port)
            kept.push_back(upstream(port));
    kept.push_back(other);
    EXPECT_EQ(set.retain(kept), 1u);
    EXPECT_EQ(set.snapshot().size(), 2u);
    EXPECT_EQ(set.add(kept), 1u);
    // Its session moves on to one that is still listed.
    const auto moved = set.pick(a);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->id, bound->id);
}

TEST(UpstreamSetTest, CountryRestrictsTheChoice)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream(1, -1, "US"), upstream(2, -1, "DE"), upstream(3, -1, "US"), upstream(4) });
    PickRequest us;
    us.country = "US";
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(pickedPort(set, us) % 2, 0);
    PickRequest fr;
    fr.country = "FR";
    EXPECT_FALSE(set.pick(fr));
}

TEST(UpstreamSetTest, SessionsAreBounded)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    set.add({ upstream(1), upstream(2) });
    const auto id = set.pick({})->id;
    set.succeeded(id, 1, "keep");
    for (std::size_t i = 0; i < kMaxSessions + 10; ++i) {
        set.succeeded(id, 1, "s" + std::to_string(i));
        if (i % 100 == 0) {
            PickRequest keep;
            keep.session = "keep"; // used now and then: never the least recent
            EXPECT_EQ(set.pick(keep)->id, id);
        }
    }
    PickRequest keep;
    keep.session = "keep";
    EXPECT_EQ(set.pick(keep)->id, id);
}
