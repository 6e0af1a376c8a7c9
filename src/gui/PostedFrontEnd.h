// Hands what the read worker says to the window's thread: every call is copied and posted to the
// same interface on the target, which then runs it in its own thread's event loop. Nothing here
// waits for that thread, so the thread that stops the worker can always join it.
#pragma once

#include <QObject>

#include "feed/FeedLoader.h"
#include "tester/ReadFrontEnd.h"
#include "tester/ReadWorker.h"

namespace gui {

// What the window implements, on its own thread.
class ReadTarget : public tester::ReadFrontEnd, public feed::FeedObserver, public tester::WorkerEvents
{
};

class PostedFrontEnd final : public ReadTarget
{
public:
    // Posts to target through context's thread; a call that arrives after context is gone is
    // dropped.
    PostedFrontEnd(QObject* context, ReadTarget& target);

    void readStarted(std::string_view caption) override;
    void showProgress(std::string_view text) override;
    void closeProgress() override;
    void showMessage(std::string_view text, std::string_view title) override;
    void pump(const tester::ReadProgress& progress) override;
    void showResults(const tester::ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection) override;
    void stageChanged(tester::ReadStage stage) override;
    void judgeFailed(const verify::JudgeFailure& failure) override;
    void notice(tester::ReadNotice notice) override;
    void showLeftOut(std::span<const tester::CheckedRow> rows) override;
    void privateLeftOut(std::int32_t count, std::int32_t drawable) override;
    void showVerifiedResults(
        std::span<const tester::CheckedRow> rows, std::int32_t sortColumn, std::int32_t sortDirection) override;

    void progressStarted(std::string_view text) override;
    void progressFinished() override;
    void newVersion(std::string_view text, std::int32_t version) override;

    void feedLoaded(const tester::LoadedFeed& loaded) override;
    void jobFinished(std::optional<tester::ReadOutcome> outcome, const std::string& failure) override;
    void rechecked(const tester::RecheckResult& result) override;

private:
    template <typename Call>
    void post(Call call);

    QObject* m_context;
    ReadTarget& m_target;
};

} // namespace gui
