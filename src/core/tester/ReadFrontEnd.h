// What the read command asks of the window (or the CLI) that runs it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tester/CheckedRow.h"
#include "tester/ProxyEntry.h"
#include "tester/TestBatch.h"
#include "verify/Verifier.h"

namespace tester {

// What a read is doing: lock-step rounds of connect tests, or, with verification, first the
// judge asked directly, then the window of checks (connect probes and fetches through proxies).
enum class ReadStage {
    ConnectTests,
    AskingJudge,
    Verifying,
};
inline constexpr ReadStage kLastReadStage = ReadStage::Verifying;

// Where a read stands while a batch or a window runs.
struct ReadProgress
{
    std::int32_t round = 0; // 0, 1 or 2; verifying: the round of 50 draws the latest draw is in
    std::int32_t kept = 0; // rows taken so far, 0..10
    BatchProgress batch; // ConnectTests only
    // ConnectTests: the round's batch is over and kept counts what it found (the round's last
    // call, after the polls).
    bool tallied = false;
    ReadStage stage = ReadStage::ConnectTests;
    CheckProgress checks; // Verifying only
    std::int32_t drawn = 0; // Verifying: draws so far (an address already kept costs a draw, not a check)
    std::int32_t budget = 0; // Verifying: draws allowed in all
};

// Things a verified read says once, beside its progress.
enum class ReadNotice {
    // No key of the judge is known (none in the feed's settings, none given): answers are checked
    // by their nonce alone, which a proxy that reads the URL can echo.
    UnsignedJudge,
};
inline constexpr ReadNotice kLastReadNotice = ReadNotice::UnsignedJudge;

// Every call comes from the thread that runs ReadCommand::ReadDataExecute (the window's worker,
// the CLI's own thread). Texts are GBK: the program's own, which the front ends show as they are;
// everything else comes as a code for the front end to word.
class ReadFrontEnd
{
public:
    virtual ~ReadFrontEnd() = default;

    // The list is emptied and its group box captioned (kSock5Caption or kHttpCaption).
    virtual void readStarted(std::string_view caption) = 0;
    // The progress note appears with text (kTestingText).
    virtual void showProgress(std::string_view text) = 0;
    // The progress note goes away.
    virtual void closeProgress() = 0;
    // A message box with one OK button; returns once it is dismissed.
    virtual void showMessage(std::string_view text, std::string_view title) = 0;
    // Called between the polls of a batch: the window shows where the read stands, the CLI
    // updates its progress line.
    virtual void pump(const ReadProgress& progress) = 0;
    // The ten rows in their final order, with the order state to show (the arrow on "速度").
    virtual void showResults(const ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection) = 0;

    // A verified read moves to stage: the progress note says so in the front end's words. Called
    // before the stage's first pump.
    virtual void stageChanged(ReadStage stage) { (void)stage; }
    // A verified read ends before its checks: the judge could not be asked (or this system cannot
    // fetch through proxies). Each front end that verifies words it in its own language; the read
    // returns JudgeFailed either way.
    virtual void judgeFailed(const verify::JudgeFailure& failure) { (void)failure; }
    // Said once per read, before the checks start; the CLI writes it to stderr, the window to its note.
    virtual void notice(ReadNotice notice) { (void)notice; }
    // At a read's start: count proxies of a feed from elsewhere are in private, loopback,
    // link-local, CGNAT, multicast or reserved ranges and are left out of the draw; drawable are
    // left to draw (0: the read's rows stay zeros, as for an empty table).
    virtual void privateLeftOut(std::int32_t count, std::int32_t drawable)
    {
        (void)count;
        (void)drawable;
    }
    // A verified read's proxies that did not pass, one row per address and port, in the order
    // their first check ended; called just before showVerifiedResults.
    virtual void showLeftOut(std::span<const CheckedRow> rows) { (void)rows; }
    // A verified read's rows, only those that passed (0 to 10), in their order, with the order
    // state; the front end words their verdicts (verify columns 6..8). By default the entries go
    // to showResults, the rows that did not fill zeros.
    virtual void showVerifiedResults(
        std::span<const CheckedRow> rows, std::int32_t sortColumn, std::int32_t sortDirection)
    {
        ResultTable table {};
        for (std::size_t i = 0; i < rows.size() && i < table.size(); ++i)
            table[i] = rows[i].entry;
        showResults(table, sortColumn, sortDirection);
    }
};

} // namespace tester
