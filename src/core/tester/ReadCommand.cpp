#include "tester/ReadCommand.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "net/Address.h"
#include "tester/Ordering.h"
#include "tester/ReadTexts.h"

namespace tester {
namespace {

constexpr std::string_view kUnknownLocation = "-";

std::int64_t systemCalendarSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Clears the running mark on every way out.
class RunningMark
{
public:
    explicit RunningMark(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~RunningMark() { m_flag = false; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    bool& m_flag;
};

} // namespace

ReadCommand::ReadCommand(FeedSource& feed, LocationLookup lookup, ReadFrontEnd& frontEnd, ReadOptions options)
    : m_feed(feed)
    , m_lookup(std::move(lookup))
    , m_frontEnd(frontEnd)
    , m_options(std::move(options))
{
    if (!m_options.calendarSeconds)
        m_options.calendarSeconds = systemCalendarSeconds;
}

ReadOutcome ReadCommand::ReadDataExecute(feed::ProxyKind kind, bool checkProxy, std::stop_token cancel)
{
    // The pump runs the window's messages, which may start another read; it would redraw the
    // table and the candidates under this one, so it is turned away.
    if (m_running)
        return ReadOutcome::Busy;
    RunningMark mark(m_running);
    m_failure.clear();
    try {
        return run(kind, checkProxy, cancel);
    } catch (const std::exception& e) {
        m_failure = e.what();
    } catch (...) {
    }
    return ReadOutcome::Failed;
}

ReadOutcome ReadCommand::run(feed::ProxyKind kind, bool checkProxy, const std::stop_token& cancel)
{
    m_table = {};
    m_sortColumn = 0;
    m_sortDirection = 0;
    if (cancel.stop_requested())
        return ReadOutcome::Cancelled;

    m_frontEnd.readStarted(kind == feed::ProxyKind::Socks5 ? kSock5Caption : kHttpCaption);
    m_frontEnd.showProgress(kTestingText);

    if (m_feed.feed().empty()) {
        m_feed.reload();
        if (cancel.stop_requested())
            return ReadOutcome::Cancelled;
        if (m_feed.feed().empty()) {
            m_frontEnd.closeProgress();
            m_frontEnd.showMessage(kNoFeedText, kNoFeedTitle);
            return ReadOutcome::NoFeed;
        }
    }

    if (++m_testRunCount > kMaxReadsPerRun) {
        m_frontEnd.closeProgress();
        m_frontEnd.showMessage(kTooManyReadsText, kTooManyReadsTitle);
        return ReadOutcome::TooManyReads;
    }

    // The table's usable count is clamped to the records that lie inside the Feed.
    feed::ProxyTable table = feed::ReadProxyTable(m_feed.feed(), kind);
    m_random.seed(static_cast<std::uint32_t>(m_options.calendarSeconds()));

    std::int32_t kept = 0;
    // A table without a usable record has nothing to probe; its rows stay zeros.
    if (checkProxy && !table.empty() && !testRounds(kind, table, kept, cancel))
        return ReadOutcome::Cancelled;

    // Untested rows are not compared with anything: they may repeat an address.
    for (; kept < static_cast<std::int32_t>(kResultRows); ++kept) {
        m_table[kept] = draw(table);
        m_table[kept].status = psNotConnected;
    }

    for (ProxyEntry& row : m_table)
        SetLocation(row, m_lookup ? m_lookup(row.ipKey) : std::string(kUnknownLocation));

    m_sortColumn = 4;
    m_sortDirection = 0;
    SortProxies(m_table.data(), static_cast<std::int32_t>(kResultRows), m_sortColumn, m_sortDirection == 0);

    m_frontEnd.closeProgress();
    m_frontEnd.showResults(m_table, m_sortColumn, m_sortDirection);
    return ReadOutcome::Filled;
}

bool ReadCommand::testRounds(
    feed::ProxyKind kind, feed::ProxyTable& table, std::int32_t& kept, const std::stop_token& cancel)
{
    for (std::int32_t round = 0; round < kMaxRounds && kept < static_cast<std::int32_t>(kResultRows); ++round) {
        candidates = {};
        for (ProxyEntry& candidate : candidates)
            candidate = draw(table);

        const BatchPump pump = [&](const BatchProgress& batch) {
            m_frontEnd.pump(ReadProgress { round, kept, batch });
        };
        try {
            TestBatch(candidates.data(), kCandidateCount, pump, m_options.batch, cancel);
        } catch (...) {
            // Dropped: the round goes on with the outcomes that were copied back.
        }
        if (cancel.stop_requested())
            return false;
        // The pump ran arbitrary window messages; take the table afresh rather than trust a view
        // into a buffer that may have been replaced meanwhile.
        table = feed::ReadProxyTable(m_feed.feed(), kind);

        for (const ProxyEntry& candidate : candidates) {
            if (kept >= static_cast<std::int32_t>(kResultRows))
                break;
            if (candidate.status != psConnected)
                continue;
            bool seen = false;
            for (std::int32_t i = 0; i < kept && !seen; ++i)
                seen = m_table[i].ip == candidate.ip; // judged by address alone, not port
            if (!seen)
                m_table[kept++] = candidate;
        }
    }
    return true;
}

ProxyEntry ReadCommand::draw(const feed::ProxyTable& table)
{
    const std::uint32_t r = m_random.next();
    ProxyEntry entry {};
    if (table.empty())
        return entry;
    // Modulo the whole count, so every record, the last one included, can be drawn.
    const feed::FeedProxyRecord record
        = table.record(static_cast<std::int32_t>(r % static_cast<std::uint32_t>(table.count())));
    entry.ip = record.ip;
    entry.port = record.port;
    entry.ipKey = net::SwapBytes(record.ip);
    return entry;
}

} // namespace tester
