#include "tester/ReadWorker.h"

#include <exception>

namespace tester {

ReadWorker::ReadWorker(WorkerOptions options, ReadFrontEnd& frontEnd, feed::FeedObserver& observer,
    WorkerEvents& events, std::string forumUrl, std::string homeUrl)
    : m_options(std::move(options))
    , m_observer(observer)
    , m_events(events)
    , m_feed(std::make_shared<const common::Bytes>())
    , m_forumUrl(std::move(forumUrl))
    , m_homeUrl(std::move(homeUrl))
    , m_read(static_cast<FeedSource&>(*this), m_options.lookup, frontEnd, m_options.read)
{
}

ReadWorker::~ReadWorker()
{
    stop();
}

void ReadWorker::stop()
{
    m_stopped = true;
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

bool ReadWorker::start(std::function<std::optional<ReadOutcome>(const std::stop_token&)> job)
{
    if (m_stopped || m_busy.exchange(true))
        return false;
    // The last job has said its last word; its thread is at its end.
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::jthread([this, job = std::move(job)](std::stop_token stop) {
        m_stop = stop;
        std::optional<ReadOutcome> outcome;
        std::string failure;
        try {
            outcome = job(stop);
        } catch (const std::exception& e) {
            outcome = ReadOutcome::Failed;
            failure = e.what();
        } catch (...) {
            outcome = ReadOutcome::Failed;
        }
        if (outcome == ReadOutcome::Failed && failure.empty())
            failure = m_read.failure();
        // Cleared first: the front end may start the next job as soon as it hears of this one's end.
        m_busy = false;
        m_events.jobFinished(outcome, failure);
    });
    return true;
}

void ReadWorker::loadNow(const std::stop_token& stop)
{
    feed::FeedState state;
    state.forumUrl = m_forumUrl;
    state.homeUrl = m_homeUrl;
    feed::LoadOptions options = m_options.load;
    options.http.stop = stop;
    // A failed download leaves the feed empty, which is all the window needs to know.
    (void)feed::LoadFeed(state, *m_options.http, m_observer, options);
    LoadedFeed loaded;
    if (!state.feed.empty())
        loaded.saved = feed::UpdateFromFeed(state, options.settingsPath);
    m_forumUrl = state.forumUrl;
    m_homeUrl = state.homeUrl;
    m_dataUrl = state.dataUrl;
    m_feed = std::make_shared<const common::Bytes>(std::move(state.feed));
    loaded.feed = m_feed;
    loaded.forumUrl = m_forumUrl;
    loaded.homeUrl = m_homeUrl;
    loaded.dataUrl = m_dataUrl;
    m_events.feedLoaded(loaded);
}

bool ReadWorker::load()
{
    return start([this](const std::stop_token& stop) -> std::optional<ReadOutcome> {
        loadNow(stop);
        return std::nullopt;
    });
}

bool ReadWorker::read(feed::ProxyKind kind, bool checkProxy)
{
    return start([this, kind, checkProxy](const std::stop_token& stop) -> std::optional<ReadOutcome> {
        return m_read.ReadDataExecute(kind, checkProxy, stop);
    });
}

bool ReadWorker::verifiedRead(feed::ProxyKind kind, VerifiedReadOptions options)
{
    return start([this, kind, options = std::move(options)](const std::stop_token& stop) mutable
        -> std::optional<ReadOutcome> {
        equip(options);
        return m_read.VerifiedReadExecute(kind, options, stop);
    });
}

void ReadWorker::equip(VerifiedReadOptions& options)
{
    if (!m_fetcher && m_options.fetcher) {
        // Asked again at the next verified read when it fails, and said at each.
        auto made = m_options.fetcher();
        if (made)
            m_fetcher = std::move(*made);
        else
            options.noFetcherReason = made.error().message;
    }
    options.fetcher = m_fetcher.get();
}

bool ReadWorker::recheck(
    std::vector<CheckedRow> rows, std::vector<std::int32_t> failures, std::optional<VerifiedReadOptions> verify)
{
    return start([this, rows = std::move(rows), failures = std::move(failures), verify = std::move(verify)](
                     const std::stop_token& stop) mutable -> std::optional<ReadOutcome> {
        if (verify)
            equip(*verify);
        m_events.rechecked(m_read.RecheckExecute(rows, failures, verify ? &*verify : nullptr, stop));
        return std::nullopt;
    });
}

} // namespace tester
