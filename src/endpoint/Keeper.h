// Keeps the endpoint's upstream set alive from a thread of its own: benched upstreams are checked
// again and return when they pass, every upstream is verified again every few minutes, and the
// set is refilled from its source when fewer than the minimum remain in service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/Result.h"
#include "endpoint/UpstreamSet.h"

namespace endpoint {

// Where upstreams come from. Called on the keeper's thread only; each call blocks and ends soon
// after stop is requested.
class UpstreamSource
{
public:
    virtual ~UpstreamSource() = default;
    // Upstreams that work now: a verified read, the list checked, the pool's best.
    virtual common::Result<std::vector<UpstreamProxy>> fetch(std::stop_token stop) = 0;
    // Whether each still works, in order.
    virtual std::vector<bool> recheck(std::span<const UpstreamProxy> proxies, std::stop_token stop) = 0;
};

struct KeeperOptions
{
    std::size_t minimum = 5; // refill below this many in service
    std::chrono::milliseconds tick { 2000 }; // benched ones are re-checked this often
    std::chrono::milliseconds reverify { 180000 }; // every upstream is checked again this often
    std::chrono::milliseconds refillPause { 15000 }; // after a refill that brought nothing new
};

class Keeper
{
public:
    // log gets one line for each change (refills, returns); it is called on the keeper's thread.
    Keeper(UpstreamSet& set, UpstreamSource& source, KeeperOptions options, std::function<void(std::string)> log);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // The first fill, on the calling thread: how many upstreams are in service after it.
    common::Result<std::size_t> fill(std::stop_token stop = {});
    // Runs the upkeep on a thread of its own until destroyed.
    void start();
    // Wakes the thread for an upkeep round now (e.g. when the set just lost an upstream).
    void nudge();

private:
    void run(std::stop_token stop);
    void round(std::stop_token stop);
    void recheck(UpstreamState state, std::stop_token stop);

    UpstreamSet& m_set;
    UpstreamSource& m_source;
    const KeeperOptions m_options;
    std::function<void(std::string)> m_log;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_nudged = false;
    bool m_stopping = false; // the wake's own stop flag: see the destructor
    std::chrono::steady_clock::time_point m_nextReverify;
    std::chrono::steady_clock::time_point m_nextRefill;
    std::jthread m_thread; // last: stopped and joined before the rest goes
};

} // namespace endpoint
