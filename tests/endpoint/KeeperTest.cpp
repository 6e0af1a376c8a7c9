#include "endpoint/Keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace endpoint;

namespace {

UpstreamProxy proxy(std::uint16_t port)
{
    UpstreamProxy p;
    p.host = "127.0.0.2";
    p.port = port;
    return p;
}

// A source whose working proxies the test sets: fetch gives those, recheck passes those.
class ScriptedSource final : public UpstreamSource
{
public:
    void setWorking(std::set<std::uint16_t> ports)
    {
        std::lock_guard lock(m_mutex);
        m_working = std::move(ports);
    }
    int fetches() const { return m_fetches.load(); }
    int rechecks() const { return m_rechecks.load(); }

    common::Result<std::vector<UpstreamProxy>> fetch(std::stop_token) override
    {
        ++m_fetches;
        std::lock_guard lock(m_mutex);
        std::vector<UpstreamProxy> out;
        for (auto port : m_working)
            out.push_back(proxy(port));
        return out;
    }
    std::vector<bool> recheck(std::span<const UpstreamProxy> proxies, std::stop_token) override
    {
        ++m_rechecks;
        std::lock_guard lock(m_mutex);
        std::vector<bool> out;
        for (const auto& p : proxies)
            out.push_back(m_working.contains(p.port));
        return out;
    }

private:
    std::mutex m_mutex;
    std::set<std::uint16_t> m_working;
    std::atomic<int> m_fetches { 0 }, m_rechecks { 0 };
};

template <typename Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

KeeperOptions quick(std::size_t minimum)
{
    KeeperOptions options;
    options.minimum = minimum;
    options.tick = std::chrono::milliseconds(10);
    options.reverify = std::chrono::hours(1);
    options.refillPause = std::chrono::milliseconds(10);
    return options;
}

void bench(UpstreamSet& set, std::uint16_t port)
{
    for (const auto& view : set.snapshot())
        if (view.proxy.port == port)
            for (std::uint32_t i = 0; i < kFailuresToBench; ++i)
                set.failed(view.id, true);
}

} // namespace

TEST(KeeperTest, BenchedUpstreamsReturnWhenTheyPassAgain)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    ScriptedSource source;
    source.setWorking({ 1, 2, 3 });
    Keeper keeper(set, source, quick(1), {});
    ASSERT_EQ(*keeper.fill(), 3u);
    bench(set, 1);
    bench(set, 2);
    source.setWorking({ 2, 3 }); // 1 is really down; 2 had a bad moment
    keeper.start();
    EXPECT_TRUE(eventually([&] { return set.activeCount() == 2; }));
    const auto views = set.snapshot();
    for (const auto& view : views)
        EXPECT_EQ(view.state == UpstreamState::Active, view.proxy.port != 1) << view.proxy.port;
    // 1 keeps failing its re-checks and is forgotten.
    EXPECT_TRUE(eventually([&] { return set.snapshot().size() == 2; }));
}

TEST(KeeperTest, RefillsBelowTheMinimum)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    ScriptedSource source;
    source.setWorking({ 1, 2 });
    Keeper keeper(set, source, quick(2), {});
    ASSERT_EQ(*keeper.fill(), 2u);
    keeper.start();
    source.setWorking({ 2, 5, 6 });
    bench(set, 1);
    EXPECT_TRUE(eventually([&] { return set.activeCount() >= 3; }));
    EXPECT_GE(source.fetches(), 2);
}

TEST(KeeperTest, ReverifiesUpstreamsInService)
{
    UpstreamSet set(Strategy::RoundRobin, 1);
    ScriptedSource source;
    source.setWorking({ 1, 2, 3 });
    auto options = quick(1);
    options.reverify = std::chrono::milliseconds(20);
    Keeper keeper(set, source, options, {});
    ASSERT_EQ(*keeper.fill(), 3u);
    keeper.start();
    source.setWorking({ 3 }); // two die without a client noticing
    EXPECT_TRUE(eventually([&] { return set.activeCount() == 1; }));
    EXPECT_EQ(set.pick({})->proxy.port, 3);
}
