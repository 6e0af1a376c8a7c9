#include "endpoint/UpstreamSet.h"

#include <algorithm>

namespace endpoint {

UpstreamSet::UpstreamSet(Strategy strategy, std::uint64_t seed)
    : m_strategy(strategy)
    , m_random(seed)
{
}

std::size_t UpstreamSet::add(const std::vector<UpstreamProxy>& proxies)
{
    std::lock_guard lock(m_mutex);
    std::size_t added = 0;
    for (const auto& proxy : proxies) {
        if (m_entries.size() >= kMaxUpstreams)
            break;
        const auto known = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) {
            const auto& p = e.second.view.proxy;
            return ProtocolOf(p) == ProtocolOf(proxy) && p.host == proxy.host && p.port == proxy.port;
        });
        if (known != m_entries.end()) {
            // It passed the source's check just now: a benched one is back in service.
            auto& view = known->second.view;
            if (view.state == UpstreamState::Benched) {
                view.state = UpstreamState::Active;
                view.failuresInRow = 0;
                view.failedRechecks = 0;
            }
            continue;
        }
        Entry entry;
        entry.view.id = m_nextId++;
        entry.view.proxy = proxy;
        entry.view.connectMs = proxy.checkedMs;
        m_entries.emplace(entry.view.id, std::move(entry));
        ++added;
    }
    return added;
}

std::size_t UpstreamSet::retain(const std::vector<UpstreamProxy>& proxies)
{
    std::lock_guard lock(m_mutex);
    std::size_t forgotten = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const auto& p = it->second.view.proxy;
        const bool kept = std::any_of(proxies.begin(), proxies.end(),
            [&](const UpstreamProxy& q) { return ProtocolOf(q) == ProtocolOf(p) && q.host == p.host && q.port == p.port; });
        if (kept) {
            ++it;
            continue;
        }
        forgetSessionsOf(it->first);
        it = m_entries.erase(it);
        ++forgotten;
    }
    return forgotten;
}

bool UpstreamSet::fits(const Entry& entry, const PickRequest& request) const
{
    return entry.view.state == UpstreamState::Active && !request.exclude.contains(entry.view.id)
        && (request.country.empty() || entry.view.proxy.country == request.country);
}

std::optional<Pick> UpstreamSet::pick(const PickRequest& request)
{
    std::lock_guard lock(m_mutex);
    ++m_clock;
    auto chosen = m_entries.end();
    if (!request.session.empty()) {
        if (auto bound = m_sessions.find(request.session); bound != m_sessions.end()) {
            auto entry = m_entries.find(bound->second.id);
            if (entry != m_entries.end() && fits(entry->second, request)) {
                bound->second.lastUse = m_clock;
                chosen = entry;
            }
        }
    }
    if (chosen == m_entries.end()) {
        std::vector<std::map<UpstreamId, Entry>::iterator> candidates;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (fits(it->second, request))
                candidates.push_back(it);
        if (candidates.empty())
            return std::nullopt;
        switch (m_strategy) {
        case Strategy::Fastest: {
            // Unknown times sort last; among equals the one picked longest ago, so ties rotate.
            const auto key = [](const auto& it) {
                const double ms = it->second.view.connectMs;
                return std::pair(ms < 0 ? 1e18 : ms, it->second.lastPick);
            };
            chosen = *std::min_element(candidates.begin(), candidates.end(),
                [&](const auto& a, const auto& b) { return key(a) < key(b); });
            break;
        }
        case Strategy::RoundRobin: {
            const auto next = std::find_if(
                candidates.begin(), candidates.end(), [this](const auto& it) { return it->first > m_cursor; });
            chosen = next != candidates.end() ? *next : candidates.front();
            m_cursor = chosen->first;
            break;
        }
        case Strategy::Random:
            chosen = candidates[std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(m_random)];
            break;
        }
    }
    chosen->second.lastPick = m_clock;
    return Pick { chosen->first, chosen->second.view.proxy };
}

void UpstreamSet::bindSession(const std::string& session, UpstreamId id)
{
    if (session.empty())
        return;
    ++m_clock;
    m_sessions[session] = SessionBinding { id, m_clock };
    if (m_sessions.size() <= kMaxSessions)
        return;
    // Past the cap the least recently used tenth goes, so a flood of names costs bounded memory.
    std::vector<std::pair<std::uint64_t, std::string>> byAge;
    byAge.reserve(m_sessions.size());
    for (const auto& [name, binding] : m_sessions)
        byAge.emplace_back(binding.lastUse, name);
    const auto drop = byAge.begin() + static_cast<std::ptrdiff_t>(kMaxSessions / 10);
    std::nth_element(byAge.begin(), drop, byAge.end());
    for (auto it = byAge.begin(); it != drop; ++it)
        m_sessions.erase(it->second);
}

void UpstreamSet::succeeded(UpstreamId id, double connectMs, const std::string& session)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    auto& view = it->second.view;
    ++view.connections;
    view.failuresInRow = 0;
    view.connectMs = view.connectMs < 0 ? connectMs : 0.8 * view.connectMs + 0.2 * connectMs;
    bindSession(session, id);
}

bool UpstreamSet::failed(UpstreamId id, bool upstreamFault)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || !upstreamFault)
        return false;
    auto& view = it->second.view;
    ++view.failures;
    if (++view.failuresInRow < kFailuresToBench || view.state == UpstreamState::Benched)
        return false;
    view.state = UpstreamState::Benched;
    forgetSessionsOf(id);
    return true;
}

void UpstreamSet::addBytes(UpstreamId id, std::uint64_t up, std::uint64_t down)
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_entries.find(id); it != m_entries.end()) {
        it->second.view.bytesUp += up;
        it->second.view.bytesDown += down;
    }
}

void UpstreamSet::rechecked(UpstreamId id, bool passed)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    auto& view = it->second.view;
    if (passed) {
        view.state = UpstreamState::Active;
        view.failuresInRow = 0;
        view.failedRechecks = 0;
        return;
    }
    view.state = UpstreamState::Benched;
    forgetSessionsOf(id);
    if (++view.failedRechecks >= kRechecksToDrop)
        m_entries.erase(it);
}

void UpstreamSet::forgetSessionsOf(UpstreamId id)
{
    std::erase_if(m_sessions, [id](const auto& binding) { return binding.second.id == id; });
}

std::size_t UpstreamSet::activeCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_entries.begin(), m_entries.end(),
        [](const auto& e) { return e.second.view.state == UpstreamState::Active; }));
}

std::vector<UpstreamView> UpstreamSet::snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<UpstreamView> views;
    views.reserve(m_entries.size());
    for (const auto& e : m_entries)
        views.push_back(e.second.view);
    return views;
}

std::vector<Pick> UpstreamSet::inState(UpstreamState state) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Pick> picks;
    for (const auto& [id, entry] : m_entries)
        if (entry.view.state == state)
            picks.push_back(Pick { id, entry.view.proxy });
    return picks;
}

} // namespace endpoint
