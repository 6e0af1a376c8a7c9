// What the read command asks of the window (or the CLI) that runs it.
#pragma once

#include <cstdint>
#include <string_view>

#include "tester/ProxyEntry.h"
#include "tester/TestBatch.h"

namespace tester {

// Where a read stands while a batch runs.
struct ReadProgress
{
    std::int32_t round = 0; // 0, 1 or 2
    std::int32_t kept = 0; // rows taken so far, 0..10
    BatchProgress batch;
};

// Every call comes from the thread that runs ReadCommand::ReadDataExecute. Texts are GBK.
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
    // Called between the polls of a batch: the window processes its pending messages here (and
    // may cancel the read), the CLI updates its progress line.
    virtual void pump(const ReadProgress& progress) = 0;
    // The ten rows in their final order, with the order state to show (the arrow on "速度").
    virtual void showResults(const ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection) = 0;
};

} // namespace tester
