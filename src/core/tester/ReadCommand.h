// The read command: draw proxies from the Feed, test them in rounds, keep ten, locate and order them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "feed/Feed.h"
#include "platform/ProxyFetcher.h"
#include "tester/CheckWindow.h"
#include "tester/CheckedRow.h"
#include "tester/FeedSource.h"
#include "tester/ProxyEntry.h"
#include "tester/ProxyRandom.h"
#include "tester/ReadFrontEnd.h"
#include "tester/TestBatch.h"

namespace tester {

constexpr std::int32_t kCandidateCount = 50;
constexpr std::int32_t kMaxRounds = 3;
constexpr std::int32_t kMaxReadsPerRun = 50;
// A verified read may draw this many rounds of kCandidateCount, where few proxies work.
constexpr std::int32_t kMaxVerifyRounds = 100;
// Why a verified read cannot start when it was given no ProxyFetcher.
constexpr std::string_view kNoFetcherReason = "no proxy fetcher was given";

// The location of a host-order address as GBK text, "-" when unknown.
using LocationLookup = std::function<std::string(std::uint32_t ipKey)>;

// Fills the row's location from its address and, when the judge saw one, its exit location from
// the exit address; "-" for both without a lookup.
void LocateRow(CheckedRow& row, const LocationLookup& lookup);

// A read with proof: only proxies that fetched the judge are kept.
struct VerifiedReadOptions
{
    platform::ProxyFetcher* fetcher = nullptr; // required; must outlive the read
    // Why there is no fetcher, said when it is null; kNoFetcherReason when empty.
    std::string noFetcherReason;
    // The judge; when empty, the one the Feed's settings name, else kJudgePath beside the feed.
    std::string judgeUrl;
    // The judge's public key; when null, the one the Feed's settings carry (judge-key), else none:
    // the answers' nonces are then checked alone, and the front end is told (ReadNotice).
    std::shared_ptr<const platform::SignatureVerifier> judgeKey;
    // Draw budget in rounds of kCandidateCount draws, 1..kMaxVerifyRounds.
    std::int32_t rounds = kMaxRounds;
    bool tunnel = false; // HTTP proxies: CONNECT instead of a plain proxied GET
    platform::ProxyFetchOptions fetch;
    CheckOptions window; // parallel, connect limit, poll interval, probe
};

struct ReadOptions
{
    // Calendar time in whole seconds, the generator's seed; the system clock when empty.
    std::function<std::int64_t()> calendarSeconds;
    BatchOptions batch;
    // Draws private, loopback and reserved addresses of a feed from elsewhere too; by default
    // they are left out unless the data URL itself is this machine or its network.
    bool allowPrivate = false;
};

// A listed proxy that fails this many re-checks in a row is replaced.
constexpr std::int32_t kRecheckFailuresToReplace = 2;

// What a re-check of the listed rows came to, row by row in the order given.
struct RecheckResult
{
    std::vector<CheckedRow> rows; // checked again and located; a replaced row is its replacement
    std::vector<std::int32_t> failures; // re-checks in a row each has failed, this one included
    std::vector<bool> passed; // passed this check (a replacement passed its own)
    std::vector<bool> replaced;
    bool cancelled = false; // rows hold what they came with
    // The judge could not be asked: rows hold what they came with.
    std::optional<verify::JudgeFailure> judgeFailure;
    bool failed = false; // something threw: rows hold what they came with
    std::string failure; // what it said, for logs
};

enum class ReadOutcome {
    Filled, // the table holds ten rows and the front end has been shown them
    NoFeed, // no Feed even after a fetch: "不能从网站读取数据!" was shown
    TooManyReads, // the 51st or a later read of the run: "测试数据次数过多!" was shown
    Cancelled, // the cancel token was set; nothing outside this object was touched after that
    Busy, // a read was already running on this command (called from inside its pump)
    Failed, // a front end or lookup call threw; failure() keeps its message
    JudgeFailed, // verification could not start (no fetcher, no judge URL, judge down, slow or foreign):
                 // shown once
};

// One per main window: testRunCount lives as long as this object. Not thread-safe: every call,
// and every callback, runs on one thread. feed, lookup and frontEnd must outlive the object, or
// the read in progress must have been cancelled before they go.
class ReadCommand
{
public:
    ReadCommand(FeedSource& feed, LocationLookup lookup, ReadFrontEnd& frontEnd, ReadOptions options = {});

    // Runs one read command of the given kind, with connect tests when checkProxy is set.
    // After cancel is requested (typically from another thread when the window closes) the
    // running batch stops its probes and the command returns Cancelled without calling the feed
    // source, the lookup or the front end again. Never throws.
    ReadOutcome ReadDataExecute(feed::ProxyKind kind, bool checkProxy, std::stop_token cancel = {});

    // The read with verification: as ReadDataExecute up to the draws, then asks the judge once
    // directly for our own address (a failure is one message and JudgeFailed), then checks draws in
    // a sliding window (CheckWindow) until ten distinct addresses have passed or options.rounds x
    // kCandidateCount draws are spent. Only rows that passed are kept, located, ordered by speed
    // and shown through showVerifiedResults; table() then holds their entries and zero rows after.
    // Cancellation stops every probe and transfer at once. Never throws.
    ReadOutcome VerifiedReadExecute(
        feed::ProxyKind kind, const VerifiedReadOptions& options, std::stop_token cancel = {});

    // Checks rows again: through the judge when verify is given (its fetcher required), else their
    // connects alone. failures holds the re-checks in a row each row had failed before (missing
    // entries count 0); a row that reaches kRecheckFailuresToReplace is replaced by a new draw of
    // its kind that passes the same check, when one of kCandidateCount draws does, never by an
    // address listed already. Calls nothing on the front end. Never throws.
    RecheckResult RecheckExecute(std::span<const CheckedRow> rows, std::span<const std::int32_t> failures,
        const VerifiedReadOptions* verify, std::stop_token cancel = {});

    const ResultTable& table() const { return m_table; }
    // The rows a verified read kept, 0 to 10, in their shown order; empty after an unverified read.
    std::span<const CheckedRow> checkedRows() const { return { m_checked.data(), m_checkedCount }; }
    // The proxies the last verified read checked and left out, once each (see showLeftOut).
    std::span<const CheckedRow> leftOut() const { return m_leftOut; }
    std::int32_t sortColumn() const { return m_sortColumn; }
    std::int32_t sortDirection() const { return m_sortDirection; }
    // The message of what the last Failed read caught; empty when it was no std::exception.
    const std::string& failure() const { return m_failure; }
    // Reads of this run that got past the Feed check.
    std::int32_t testRunCount() const { return m_testRunCount; }

private:
    ReadOutcome run(feed::ProxyKind kind, bool checkProxy, const std::stop_token& cancel);
    ReadOutcome verifiedRun(feed::ProxyKind kind, const VerifiedReadOptions& options, const std::stop_token& cancel);
    // The steps every read shares up to the draws; an outcome when the read ends there.
    std::optional<ReadOutcome> begin(feed::ProxyKind kind, const std::stop_token& cancel);
    // The judge's URL from the options, the Feed's settings or the feed's address.
    common::Result<verify::VerifyOptions> judgeOptions(const VerifiedReadOptions& options);
    RecheckResult recheck(std::span<const CheckedRow> rows, std::span<const std::int32_t> failures,
        const VerifiedReadOptions* verify, const std::stop_token& cancel);
    // Closes the note and tells the front end why the judge could not be asked.
    ReadOutcome judgeFailed(verify::JudgeFailure failure);
    // The test rounds; false when cancelled.
    bool testRounds(feed::ProxyKind kind, feed::ProxyTable& table, std::int32_t& kept, const std::stop_token& cancel);
    ProxyEntry draw(const feed::ProxyTable& table);
    // Decides which of table's records draw() may give: all of them, or, for a feed from a public
    // host, those with public addresses. Returns how many are left out.
    std::int32_t chooseDrawable(const feed::ProxyTable& table);
    // False when draw() has nothing to give: an empty table, or one of left-out records alone.
    bool canDraw(const feed::ProxyTable& table) const;

    FeedSource& m_feed;
    LocationLookup m_lookup;
    ReadFrontEnd& m_frontEnd;
    ReadOptions m_options;
    ProxyRandom m_random;
    bool m_filtered = false; // draw() takes m_drawable's records alone
    std::vector<std::int32_t> m_drawable;
    ResultTable m_table {};
    std::array<ProxyEntry, kCandidateCount> candidates {};
    std::array<CheckedRow, kResultRows> m_checked {};
    std::size_t m_checkedCount = 0;
    std::vector<CheckedRow> m_leftOut;
    std::int32_t m_sortColumn = 0;
    std::int32_t m_sortDirection = 0;
    std::int32_t m_testRunCount = 0;
    std::string m_failure;
    bool m_running = false;
};

} // namespace tester
