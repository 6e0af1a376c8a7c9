// The window's feed loads and read commands on a thread of their own, so the window's thread
// never waits for the network: one job at a time on a std::jthread, stopped and joined at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/Bytes.h"
#include "common/Result.h"
#include "feed/FeedLoader.h"
#include "platform/HttpClient.h"
#include "platform/ProxyFetcher.h"
#include "tester/FeedSource.h"
#include "tester/ReadCommand.h"
#include "tester/ReadFrontEnd.h"

namespace tester {

// What a feed load came to.
struct LoadedFeed
{
    std::shared_ptr<const common::Bytes> feed; // never null; empty when there is none
    std::string forumUrl; // GBK
    std::string homeUrl; // GBK
    std::string dataUrl; // of the download
    // The settings file's refresh from the feed; nothing when there was no feed to save from.
    std::optional<common::Status> saved;
};

// The ends of the worker's jobs; called on the worker's thread.
class WorkerEvents
{
public:
    virtual ~WorkerEvents() = default;
    // A feed load ended: the start-up's, or the one a read asked for.
    virtual void feedLoaded(const LoadedFeed& loaded) = 0;
    // A job ended, its last call: a read's outcome (with what a Failed one caught), or nothing for
    // a load.
    virtual void jobFinished(std::optional<ReadOutcome> outcome, const std::string& failure) = 0;
    // A re-check ended (before its jobFinished).
    virtual void rechecked(const RecheckResult& result) { (void)result; }
};

using FetcherFactory = std::function<common::Result<std::shared_ptr<platform::ProxyFetcher>>()>;

struct WorkerOptions
{
    std::shared_ptr<platform::HttpClient> http; // required
    feed::LoadOptions load;
    ReadOptions read;
    LocationLookup lookup;
    // The fetcher of verified reads, asked on the worker at each verified read until it gives one.
    // Empty: verification cannot start (kNoFetcherReason).
    FetcherFactory fetcher;
};

class ReadWorker final : private FeedSource
{
public:
    // frontEnd, observer and events are called on the worker's thread and must outlive this object;
    // none of them may wait for the thread that stops the worker. forumUrl and homeUrl are the
    // links before the first load (the settings file may replace them).
    ReadWorker(WorkerOptions options, ReadFrontEnd& frontEnd, feed::FeedObserver& observer, WorkerEvents& events,
        std::string forumUrl, std::string homeUrl);
    // Stops and joins, as stop() does.
    ~ReadWorker() override;
    ReadWorker(const ReadWorker&) = delete;
    ReadWorker& operator=(const ReadWorker&) = delete;

    // Each starts a job and returns at once: false (and nothing starts) while a job runs or after
    // stop(). A load downloads the feed (LoadFeed) and refreshes the settings file from it
    // (UpdateFromFeed); a read is ReadCommand's, reloading the feed on the way when there is none.
    bool load();
    bool read(feed::ProxyKind kind, bool checkProxy);
    bool verifiedRead(feed::ProxyKind kind, VerifiedReadOptions options);
    // ReadCommand::RecheckExecute of the rows, through the judge when verify is given.
    bool recheck(std::vector<CheckedRow> rows, std::vector<std::int32_t> failures,
        std::optional<VerifiedReadOptions> verify);

    // A job runs (until just before its jobFinished).
    bool busy() const { return m_busy; }
    // Requests the running job's stop and waits for it: a download, the probes and the checks all
    // end within about a second. No job starts afterwards. Call from the thread that starts jobs.
    void stop();

    // Only while no job runs: the read command, for its counters.
    const ReadCommand& readCommand() const { return m_read; }

private:
    bool start(std::function<std::optional<ReadOutcome>(const std::stop_token&)> job);
    // The fetcher into options, made on first use; why there is none into noFetcherReason.
    void equip(VerifiedReadOptions& options);
    void loadNow(const std::stop_token& stop);

    // FeedSource, on the worker.
    common::ByteView feed() override { return *m_feed; }
    void reload() override { loadNow(m_stop); }
    std::string dataUrl() override { return m_dataUrl; }

    WorkerOptions m_options;
    feed::FeedObserver& m_observer;
    WorkerEvents& m_events;
    // Touched only by the running job (and before the first, after the last).
    std::shared_ptr<const common::Bytes> m_feed;
    std::string m_forumUrl;
    std::string m_homeUrl;
    std::string m_dataUrl;
    std::shared_ptr<platform::ProxyFetcher> m_fetcher;
    std::stop_token m_stop; // the running job's
    ReadCommand m_read;
    std::atomic<bool> m_busy { false };
    bool m_stopped = false;
    std::jthread m_thread; // last: it goes first
};

} // namespace tester
