// serve --pool: the pool's scheduler on a thread of its own beside the publisher, and what the
// publisher serves from it: the feed built from the pool's best, the pool's lists and its metrics,
// all from a snapshot in memory that each pass replaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/FeedServer.h"
#include "cli/PoolRows.h"
#include "cli/PoolRunner.h"
#include "common/Result.h"
#include "feed/Feed.h"

namespace cli {

inline constexpr std::string_view kPoolListPath = "/norvane/proxies";
inline constexpr std::string_view kMetricsPath = "/metrics";

struct PoolPublishOptions
{
    PoolRunOptions run; // run.judge: our own judge, at the public URL
    std::size_t feedSize = 1000; // the best of each kind the feed holds
    std::string feedInfoPath; // a feed description for version, settings and news; empty: defaults
    std::string publicUrl; // http://host:port the publisher is reached at
    std::string judgeKey; // our judge's public key in base64, for the feed's judge-key line; empty: none
};

// What the publisher serves, built after each pass; never changed once built.
struct PoolSnapshot
{
    pool::TimeMs built = 0;
    std::vector<pool::ProxyRecord> working; // best first
    SourceNames sources;
    std::shared_ptr<const std::string> feed; // the container
    std::string feedEtag; // strong, from the container's bytes
    std::string metrics; // every line but the last pass's age
    pool::TimeMs lastPassEnded = 0;
};

class PoolPublisher
{
public:
    PoolPublisher(PoolPublishOptions options, std::ostream& err);
    ~PoolPublisher();
    PoolPublisher(const PoolPublisher&) = delete;
    PoolPublisher& operator=(const PoolPublisher&) = delete;

    // Reads the feed's description and builds the first snapshot from the store as it stands, so
    // that a publisher serves at once. Errors name the file.
    common::Status prepare();
    // Starts the scheduler: sources, passes, a snapshot after each. Call once the judge listens.
    void start();
    // Ends the scheduler after the checks in flight; from any thread.
    void stop();

    // The routes of serve --pool: the feed, /norvane/proxies.txt and .json, /metrics.
    std::optional<RouteAnswer> route(const RouteRequest& request) const;
    std::shared_ptr<const PoolSnapshot> snapshot() const;

private:
    void schedule(std::stop_token stop);
    common::Status rebuild(pool::PoolStore& store, pool::TimeMs lastPassMs);

    PoolPublishOptions m_options;
    std::ostream& m_err;
    feed::FeedContent m_info;
    mutable std::mutex m_mutex;
    std::shared_ptr<const PoolSnapshot> m_snapshot;
    // Since start, by kind: results written and of them passed; sources' fetches by outcome.
    std::map<std::string, pool::PassReport::KindCounts> m_checks;
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> m_fetches; // ok, failed
    pool::TimeMs m_lastPassEnded = 0;
    double m_lastPassSeconds = 0;
    std::jthread m_thread;
};

// A strong ETag of bytes: a hash of them in quotes.
std::string ContentEtag(std::string_view bytes);

} // namespace cli
