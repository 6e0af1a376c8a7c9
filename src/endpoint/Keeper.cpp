#include "endpoint/Keeper.h"

namespace endpoint {

using Clock = std::chrono::steady_clock;

Keeper::Keeper(UpstreamSet& set, UpstreamSource& source, KeeperOptions options, std::function<void(std::string)> log)
    : m_set(set)
    , m_source(source)
    , m_options(options)
    , m_log(std::move(log))
{
}

// The wait takes a flag under the mutex rather than the stop token: a wait on a stop token leaves
// a stop_callback behind, whose end mingw's libstdc++ can miss, hanging the join under wine.
Keeper::~Keeper()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_thread.request_stop();
        m_wake.notify_all();
        m_thread.join();
    }
}

common::Result<std::size_t> Keeper::fill(std::stop_token stop)
{
    auto fetched = m_source.fetch(stop);
    if (!fetched)
        return fetched.error();
    const std::size_t added = m_set.add(*fetched);
    if (m_log)
        m_log(std::to_string(added) + " upstreams in service");
    m_nextReverify = Clock::now() + m_options.reverify;
    return m_set.activeCount();
}

void Keeper::start()
{
    // Without a first fill, the set's upstreams were checked by whoever added them just now.
    if (m_nextReverify == Clock::time_point {})
        m_nextReverify = Clock::now() + m_options.reverify;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Keeper::nudge()
{
    {
        std::lock_guard lock(m_mutex);
        m_nudged = true;
    }
    m_wake.notify_all();
}

void Keeper::run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, m_options.tick, [this] { return m_nudged || m_stopping; });
            m_nudged = false;
        }
        if (stop.stop_requested())
            return;
        round(stop);
    }
}

void Keeper::recheck(UpstreamState state, std::stop_token stop)
{
    const auto picks = m_set.inState(state);
    if (picks.empty())
        return;
    std::vector<UpstreamProxy> proxies;
    for (const auto& pick : picks)
        proxies.push_back(pick.proxy);
    const auto passed = m_source.recheck(proxies, stop);
    if (stop.stop_requested())
        return;
    std::size_t returned = 0, lost = 0;
    for (std::size_t i = 0; i < picks.size() && i < passed.size(); ++i) {
        // An upstream in service that passes again stays as it is: its failures in a row are
        // the tunnels' to count.
        if (state == UpstreamState::Active && passed[i])
            continue;
        m_set.rechecked(picks[i].id, passed[i]);
        returned += state == UpstreamState::Benched && passed[i];
        lost += state == UpstreamState::Active && !passed[i];
    }
    if (m_log && (returned > 0 || lost > 0))
        m_log(std::to_string(returned) + " upstreams back in service, " + std::to_string(lost)
            + " out after their re-check; " + std::to_string(m_set.activeCount()) + " in service");
}

void Keeper::round(std::stop_token stop)
{
    recheck(UpstreamState::Benched, stop);
    const auto now = Clock::now();
    if (now >= m_nextReverify) {
        recheck(UpstreamState::Active, stop);
        m_nextReverify = Clock::now() + m_options.reverify;
    }
    if (stop.stop_requested() || m_set.activeCount() >= m_options.minimum || Clock::now() < m_nextRefill)
        return;
    auto fetched = m_source.fetch(stop);
    if (stop.stop_requested())
        return;
    std::size_t added = 0;
    if (fetched)
        added = m_set.add(*fetched);
    if (m_log)
        m_log(fetched ? "refill: " + std::to_string(added) + " new upstreams; " + std::to_string(m_set.activeCount())
                    + " in service"
                      : "refill failed: " + fetched.error().message);
    // A source with nothing new is not asked again at once.
    m_nextRefill = added == 0 ? Clock::now() + m_options.refillPause : Clock::now();
}

} // namespace endpoint
