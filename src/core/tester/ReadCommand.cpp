#include "tester/ReadCommand.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <set>

#include "common/FlagScope.h"
#include "common/Text.h"
#include "feed/FeedLoader.h"
#include "feed/SettingsFile.h"
#include "net/Address.h"
#include "net/ProxyScope.h"
#include "tester/Ordering.h"
#include "tester/ReadTexts.h"
#include "verify/JudgeKey.h"
#include "verify/JudgeUrl.h"

namespace tester {
namespace {

constexpr std::string_view kUnknownLocation = "-";
constexpr std::uint32_t kUnknownExit = 0xFFFFFFFF;
// The detail of a NoSocket end, for logs and scripts.
constexpr std::string_view kNoSocketDetail = "no socket could be opened for a check (the open-file limit)";

// The fetcher as AskJudge sees it: its waits cut into slices with the front end's pump
// between them, so the window stays alive (and can cancel) while the judge is asked.
class PumpingFetcher final : public platform::ProxyFetcher
{
public:
    PumpingFetcher(platform::ProxyFetcher& inner, std::chrono::milliseconds slice, std::function<void()> pump)
        : m_inner(inner)
        , m_slice(std::max(slice, std::chrono::milliseconds(1)))
        , m_pump(std::move(pump))
    {
    }

    void start(const platform::ProxyFetchRequest& request, const platform::ProxyFetchOptions& options) override
    {
        m_inner.start(request, options);
    }
    std::vector<platform::ProxyFetchResult> poll(std::chrono::milliseconds maxWait) override
    {
        auto results = m_inner.poll(std::min(maxWait, m_slice));
        m_pump();
        return results;
    }
    void cancelAll() override { m_inner.cancelAll(); }
    std::size_t active() const override { return m_inner.active(); }

private:
    platform::ProxyFetcher& m_inner;
    std::chrono::milliseconds m_slice;
    std::function<void()> m_pump;
};

std::int64_t systemCalendarSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The pump runs the window's messages, which may start another read; it would redraw the table
// and the candidates under the running one, so it is turned away. Nothing thrown gets out.
// failure gets the message of what was caught.
template <typename Run>
ReadOutcome guarded(bool& running, std::string& failure, const Run& run)
{
    if (running)
        return ReadOutcome::Busy;
    common::FlagScope mark(running);
    failure.clear();
    try {
        return run();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
    }
    return ReadOutcome::Failed;
}

verify::JudgeFailure Trouble(verify::JudgeTrouble trouble, std::string detail)
{
    verify::JudgeFailure failure;
    failure.trouble = trouble;
    failure.detail = std::move(detail);
    return failure;
}

CheckCandidate CandidateOf(const ProxyEntry& entry, feed::ProxyKind kind)
{
    CheckCandidate candidate;
    candidate.entry = entry;
    candidate.kind = kind;
    return candidate;
}

// A re-check's result before anything is known: every row as it came.
RecheckResult Unchanged(std::span<const CheckedRow> rows, std::span<const std::int32_t> failures)
{
    RecheckResult result;
    result.rows.assign(rows.begin(), rows.end());
    result.failures.assign(rows.size(), 0);
    std::copy_n(failures.begin(), std::min(failures.size(), rows.size()), result.failures.begin());
    result.passed.assign(rows.size(), false);
    result.replaced.assign(rows.size(), false);
    return result;
}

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

void LocateRow(CheckedRow& row, const LocationLookup& lookup)
{
    const auto locate = [&](std::uint32_t ipKey) { return lookup ? lookup(ipKey) : std::string(kUnknownLocation); };
    SetLocation(row.entry, locate(row.entry.ipKey));
    common::CopyGbkText(row.exitLocation, kLocationSize,
        row.exitIpKey == kUnknownExit ? std::string(kUnknownLocation) : locate(row.exitIpKey));
}

ReadOutcome ReadCommand::ReadDataExecute(feed::ProxyKind kind, bool checkProxy, std::stop_token cancel)
{
    return guarded(m_running, m_failure, [&] { return run(kind, checkProxy, cancel); });
}

std::optional<ReadOutcome> ReadCommand::begin(feed::ProxyKind kind, const std::stop_token& cancel)
{
    m_table = {};
    m_checkedCount = 0;
    m_leftOut.clear();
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
    if (const std::int32_t leftOut = chooseDrawable(feed::ReadProxyTable(m_feed.feed(), kind)); leftOut > 0)
        m_frontEnd.privateLeftOut(leftOut, static_cast<std::int32_t>(m_drawable.size()));
    return std::nullopt;
}

bool ReadCommand::canDraw(const feed::ProxyTable& table) const
{
    return !table.empty() && !(m_filtered && m_drawable.empty());
}

std::int32_t ReadCommand::chooseDrawable(const feed::ProxyTable& table)
{
    m_filtered = false;
    m_drawable.clear();
    std::string dataUrl = m_feed.dataUrl();
    if (dataUrl.empty())
        dataUrl = feed::kDefaultDataUrl;
    // A feed from elsewhere must not aim our probes at this machine or its network.
    if (m_options.allowPrivate || net::IsLocalHost(net::UrlHost(dataUrl)))
        return 0;
    std::int32_t leftOut = 0;
    for (std::int32_t i = 0; i < table.count(); ++i) {
        if (net::IsNonPublicAddress(table.record(i).ip))
            ++leftOut;
        else
            m_drawable.push_back(i);
    }
    m_filtered = leftOut > 0;
    if (!m_filtered)
        m_drawable.clear();
    return leftOut;
}

ReadOutcome ReadCommand::run(feed::ProxyKind kind, bool checkProxy, const std::stop_token& cancel)
{
    if (auto ended = begin(kind, cancel))
        return *ended;

    // The table's usable count is clamped to the records that lie inside the Feed.
    feed::ProxyTable table = feed::ReadProxyTable(m_feed.feed(), kind);
    m_random.seed(static_cast<std::uint32_t>(m_options.calendarSeconds()));

    std::int32_t kept = 0;
    // A table without a usable record has nothing to probe; its rows stay zeros.
    if (checkProxy && canDraw(table) && !testRounds(kind, table, kept, cancel))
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

ReadOutcome ReadCommand::VerifiedReadExecute(
    feed::ProxyKind kind, const VerifiedReadOptions& options, std::stop_token cancel)
{
    return guarded(m_running, m_failure, [&] { return verifiedRun(kind, options, cancel); });
}

ReadOutcome ReadCommand::judgeFailed(verify::JudgeFailure failure)
{
    m_frontEnd.closeProgress();
    m_frontEnd.judgeFailed(failure);
    return ReadOutcome::JudgeFailed;
}

common::Result<verify::VerifyOptions> ReadCommand::judgeOptions(const VerifiedReadOptions& options)
{
    // A publisher names its judge in the settings it sends; otherwise the judge sits beside the feed.
    std::string named = options.judgeUrl;
    if (named.empty())
        named = feed::SettingsJudgeUrl(feed::SettingsText(m_feed.feed()));
    std::string dataUrl = m_feed.dataUrl();
    if (dataUrl.empty())
        dataUrl = feed::kDefaultDataUrl;
    auto judgeUrl = verify::ResolveJudgeUrl(named, dataUrl);
    if (!judgeUrl)
        return common::MakeError(judgeUrl.error().code, judgeUrl.error().message,
            static_cast<std::int32_t>(verify::JudgeTrouble::NoJudgeUrl));
    std::shared_ptr<const platform::SignatureVerifier> judgeKey = options.judgeKey;
    if (!judgeKey) {
        // A key line that is there but no key is refused: falling back to the nonce alone would
        // let whoever spoiled it fake the proofs.
        const std::string keyText = feed::SettingsJudgeKey(feed::SettingsText(m_feed.feed()));
        if (!keyText.empty()) {
            auto key = verify::ParseJudgeKey(keyText);
            if (!key)
                return common::MakeError(key.error().code, "the feed's settings: " + key.error().message,
                    static_cast<std::int32_t>(verify::JudgeTrouble::BadKey));
            judgeKey = *key;
        }
    }
    verify::VerifyOptions verifyOptions;
    verifyOptions.judgeUrl = *judgeUrl;
    verifyOptions.fetch = options.fetch;
    verifyOptions.tunnel = options.tunnel;
    verifyOptions.judgeKey = std::move(judgeKey);
    return verifyOptions;
}

RecheckResult ReadCommand::RecheckExecute(std::span<const CheckedRow> rows, std::span<const std::int32_t> failures,
    const VerifiedReadOptions* verify, std::stop_token cancel)
{
    RecheckResult result = Unchanged(rows, failures);
    if (m_running) {
        result.cancelled = true;
        return result;
    }
    common::FlagScope mark(m_running);
    try {
        return recheck(rows, failures, verify, cancel);
    } catch (const std::exception& e) {
        result.failed = true;
        result.failure = e.what();
    } catch (...) {
        result.failed = true;
    }
    return result;
}

RecheckResult ReadCommand::recheck(std::span<const CheckedRow> rows, std::span<const std::int32_t> failures,
    const VerifiedReadOptions* verify, const std::stop_token& cancel)
{
    RecheckResult result = Unchanged(rows, failures);

    std::optional<verify::Verifier> verifier;
    CheckOptions window;
    if (verify != nullptr) {
        window = verify->window;
        if (verify->fetcher == nullptr) {
            result.judgeFailure = Trouble(verify::JudgeTrouble::NoFetcher,
                verify->noFetcherReason.empty() ? std::string(kNoFetcherReason) : verify->noFetcherReason);
            return result;
        }
        auto judged = judgeOptions(*verify);
        if (!judged) {
            result.judgeFailure
                = Trouble(static_cast<verify::JudgeTrouble>(judged.error().kind), judged.error().message);
            return result;
        }
        verify::JudgeQuestion asked = verify::AskJudge(*verify->fetcher, *judged, cancel);
        CancelAndDrain(*verify->fetcher);
        if (cancel.stop_requested()) {
            result.cancelled = true;
            return result;
        }
        if (!asked.ownAddress) {
            result.judgeFailure = std::move(asked.failure);
            return result;
        }
        verifier.emplace(*verify->fetcher, *judged, *asked.ownAddress);
    }
    verify::Verifier* checker = verifier ? &*verifier : nullptr;
    const auto passes = [&](const CheckedRow& row) {
        return checker != nullptr ? row.verify.verified : row.entry.status == psConnected;
    };
    const CheckPump quiet = [](const CheckProgress&) {};

    std::vector<CheckCandidate> listedCandidates;
    for (const CheckedRow& row : rows)
        listedCandidates.push_back(CandidateOf(row.entry, row.kind));
    const std::vector<CheckedRow> checked = CheckAll(listedCandidates, checker, quiet, window, cancel);
    if (cancel.stop_requested()) {
        result.cancelled = true;
        return result;
    }
    std::size_t toReplace = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        result.passed[i] = passes(checked[i]);
        result.failures[i] = result.passed[i] ? 0 : result.failures[i] + 1;
        // A failed check keeps the row's last verdict to show; a pass brings the new one.
        if (result.passed[i])
            result.rows[i] = checked[i];
        toReplace += result.failures[i] >= kRecheckFailuresToReplace ? 1 : 0;
    }

    if (toReplace > 0) {
        const auto listed = [&](std::uint32_t ip) {
            return std::any_of(
                result.rows.begin(), result.rows.end(), [ip](const CheckedRow& row) { return row.entry.ip == ip; });
        };
        const feed::ProxyKind kind = rows.front().kind;
        const feed::ProxyTable table = feed::ReadProxyTable(m_feed.feed(), kind);
        chooseDrawable(table);
        std::int32_t drawn = 0;
        std::vector<CheckedRow> found;
        const CheckSource source = [&]() -> std::optional<CheckCandidate> {
            while (drawn < kCandidateCount && canDraw(table)) {
                const ProxyEntry entry = draw(table);
                ++drawn;
                if (!listed(entry.ip))
                    return CandidateOf(entry, kind);
            }
            return std::nullopt;
        };
        const CheckSink sink = [&](const CheckedRow& row) {
            const bool fresh = std::none_of(
                found.begin(), found.end(), [&](const CheckedRow& f) { return f.entry.ip == row.entry.ip; });
            if (passes(row) && fresh && !listed(row.entry.ip))
                found.push_back(row);
            return found.size() < toReplace;
        };
        m_random.seed(static_cast<std::uint32_t>(m_options.calendarSeconds()));
        if (RunCheckWindow(source, sink, quiet, checker, window, cancel) == WindowEnd::Cancelled) {
            result.cancelled = true;
            return result;
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < rows.size() && next < found.size(); ++i) {
            if (result.failures[i] < kRecheckFailuresToReplace)
                continue;
            result.rows[i] = found[next++];
            result.failures[i] = 0;
            result.passed[i] = true;
            result.replaced[i] = true;
        }
    }
    for (CheckedRow& row : result.rows)
        LocateRow(row, m_lookup);
    return result;
}

ReadOutcome ReadCommand::verifiedRun(
    feed::ProxyKind kind, const VerifiedReadOptions& options, const std::stop_token& cancel)
{
    if (auto ended = begin(kind, cancel))
        return *ended;

    if (options.fetcher == nullptr)
        return judgeFailed(Trouble(verify::JudgeTrouble::NoFetcher,
            options.noFetcherReason.empty() ? std::string(kNoFetcherReason) : options.noFetcherReason));
    auto judged = judgeOptions(options);
    if (!judged)
        return judgeFailed(Trouble(static_cast<verify::JudgeTrouble>(judged.error().kind), judged.error().message));
    const verify::VerifyOptions verifyOptions = *judged;
    if (!verifyOptions.judgeKey)
        m_frontEnd.notice(ReadNotice::UnsignedJudge);

    // One direct question first: a judge that is down fails the read once, not every check.
    m_frontEnd.stageChanged(ReadStage::AskingJudge);
    PumpingFetcher pumping(*options.fetcher, options.window.pollInterval, [&] {
        ReadProgress progress;
        progress.stage = ReadStage::AskingJudge;
        m_frontEnd.pump(progress);
    });
    verify::JudgeQuestion asked = verify::AskJudge(pumping, verifyOptions, cancel);
    // Whatever way the question ended, no transfer of it may reach the checks.
    CancelAndDrain(*options.fetcher);
    if (cancel.stop_requested())
        return ReadOutcome::Cancelled;
    if (!asked.ownAddress)
        return judgeFailed(std::move(asked.failure));
    verify::Verifier verifier(*options.fetcher, verifyOptions, *asked.ownAddress);

    m_frontEnd.stageChanged(ReadStage::Verifying);
    m_random.seed(static_cast<std::uint32_t>(m_options.calendarSeconds()));
    const std::int32_t budget = std::clamp(options.rounds, 1, kMaxVerifyRounds) * kCandidateCount;
    std::int32_t drawn = 0;
    const auto isKept = [this](std::uint32_t ip) {
        return std::any_of(m_checked.begin(), m_checked.begin() + static_cast<std::ptrdiff_t>(m_checkedCount),
            [ip](const CheckedRow& row) { return row.entry.ip == ip; });
    };

    // Draws without replacement: a shuffle of the section, taken in turn, so a silent proxy costs
    // its time limit once, not again at every draw that lands on it.
    std::vector<std::uint32_t> order;
    std::size_t taken = 0;
    const CheckSource source = [&]() -> std::optional<CheckCandidate> {
        while (drawn < budget) {
            // The pump ran arbitrary window messages since the last draw; take the table afresh.
            const feed::ProxyTable table = feed::ReadProxyTable(m_feed.feed(), kind);
            if (table.empty())
                return std::nullopt;
            const auto count = static_cast<std::size_t>(table.count());
            if (order.size() != count) {
                order.resize(count);
                for (std::uint32_t i = 0; i < order.size(); ++i)
                    order[i] = i;
                for (std::size_t i = order.size() - 1; i > 0; --i)
                    std::swap(order[i], order[m_random.next() % (i + 1)]);
                taken = 0;
            }
            if (taken >= order.size())
                return std::nullopt;
            const feed::FeedProxyRecord record = table.record(static_cast<std::int32_t>(order[taken++]));
            if (m_filtered && net::IsNonPublicAddress(record.ip))
                continue; // not a draw: it was never in the running
            ProxyEntry entry {};
            entry.ip = record.ip;
            entry.port = record.port;
            entry.ipKey = net::SwapBytes(record.ip);
            ++drawn;
            // An address already proven is a spent draw, not a slot: it could not be kept again.
            if (!isKept(entry.ip))
                return CandidateOf(entry, kind);
        }
        return std::nullopt;
    };
    // Left out once per address and port, however often it was drawn.
    std::set<std::uint64_t> leftOut;
    const CheckSink sink = [&](const CheckedRow& row) {
        // Judged by address alone, as the rounds do; the array bounds the rows, whoever calls.
        if (row.verify.verified && !isKept(row.entry.ip)) {
            if (m_checkedCount < kResultRows)
                m_checked[m_checkedCount++] = row;
        }
        else if (!row.verify.verified && row.verify.failure != verify::VerifyFailure::Cancelled
            && leftOut.insert(std::uint64_t(row.entry.ip) << 32 | std::uint32_t(row.entry.port)).second)
            m_leftOut.push_back(row);
        return m_checkedCount < kResultRows;
    };
    const CheckPump pump = [&](const CheckProgress& checks) {
        ReadProgress progress;
        progress.round = std::min(drawn, budget - 1) / kCandidateCount;
        progress.kept = static_cast<std::int32_t>(m_checkedCount);
        progress.stage = ReadStage::Verifying;
        progress.checks = checks;
        progress.drawn = drawn;
        progress.budget = budget;
        m_frontEnd.pump(progress);
    };
    const WindowEnd end = RunCheckWindow(source, sink, pump, &verifier, options.window, cancel);
    if (end == WindowEnd::Cancelled || cancel.stop_requested())
        return ReadOutcome::Cancelled;
    // Rows that never got a socket are no proxy's verdict: no table of them.
    if (end == WindowEnd::NoSocket)
        return judgeFailed(Trouble(verify::JudgeTrouble::NoSocket, std::string(kNoSocketDetail)));

    const auto count = static_cast<std::int32_t>(m_checkedCount);
    for (std::size_t i = 0; i < m_checkedCount; ++i)
        LocateRow(m_checked[i], m_lookup);
    m_sortColumn = 4;
    m_sortDirection = 0;
    SortCheckedRows(m_checked.data(), count, m_sortColumn, m_sortDirection == 0);
    for (std::size_t i = 0; i < m_checkedCount; ++i)
        m_table[i] = m_checked[i].entry;

    m_frontEnd.closeProgress();
    m_frontEnd.showLeftOut(m_leftOut);
    m_frontEnd.showVerifiedResults(checkedRows(), m_sortColumn, m_sortDirection);
    return ReadOutcome::Filled;
}

bool ReadCommand::testRounds(
    feed::ProxyKind kind, feed::ProxyTable& table, std::int32_t& kept, const std::stop_token& cancel)
{
    for (std::int32_t round = 0; round < kMaxRounds && kept < static_cast<std::int32_t>(kResultRows); ++round) {
        candidates = {};
        for (ProxyEntry& candidate : candidates)
            candidate = draw(table);

        BatchProgress lastBatch;
        const BatchPump pump = [&](const BatchProgress& batch) {
            lastBatch = batch;
            ReadProgress progress;
            progress.round = round;
            progress.kept = kept;
            progress.batch = batch;
            m_frontEnd.pump(progress);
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
        ReadProgress tally;
        tally.round = round;
        tally.kept = kept;
        tally.batch = lastBatch;
        tally.tallied = true;
        m_frontEnd.pump(tally);
    }
    return true;
}

ProxyEntry ReadCommand::draw(const feed::ProxyTable& table)
{
    const std::uint32_t r = m_random.next();
    ProxyEntry entry {};
    if (!canDraw(table))
        return entry;
    // Modulo the whole count, so every record, the last one included, can be drawn.
    std::int32_t index = static_cast<std::int32_t>(r % static_cast<std::uint32_t>(table.count()));
    if (m_filtered) {
        index = m_drawable[r % static_cast<std::uint32_t>(m_drawable.size())];
        // The feed was replaced under the read: nothing of the old choice holds.
        if (index >= table.count())
            return entry;
    }
    const feed::FeedProxyRecord record = table.record(index);
    entry.ip = record.ip;
    entry.port = record.port;
    entry.ipKey = net::SwapBytes(record.ip);
    return entry;
}

} // namespace tester
