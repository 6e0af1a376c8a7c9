#include "gui/PostedFrontEnd.h"

#include <string>
#include <vector>

#include <QMetaObject>

namespace gui {

PostedFrontEnd::PostedFrontEnd(QObject* context, ReadTarget& target)
    : m_context(context)
    , m_target(target)
{
}

template <typename Call>
void PostedFrontEnd::post(Call call)
{
    QMetaObject::invokeMethod(
        m_context, [target = &m_target, call = std::move(call)] { call(*target); }, Qt::QueuedConnection);
}

void PostedFrontEnd::readStarted(std::string_view caption)
{
    post([caption = std::string(caption)](ReadTarget& t) { t.readStarted(caption); });
}

void PostedFrontEnd::showProgress(std::string_view text)
{
    post([text = std::string(text)](ReadTarget& t) { t.showProgress(text); });
}

void PostedFrontEnd::closeProgress()
{
    post([](ReadTarget& t) { t.closeProgress(); });
}

void PostedFrontEnd::showMessage(std::string_view text, std::string_view title)
{
    // Not waited for: the read ends after each of its messages, and the box stays up on its own.
    post([text = std::string(text), title = std::string(title)](ReadTarget& t) { t.showMessage(text, title); });
}

void PostedFrontEnd::judgeFailed(const verify::JudgeFailure& failure)
{
    post([failure](ReadTarget& t) { t.judgeFailed(failure); });
}

void PostedFrontEnd::notice(tester::ReadNotice notice)
{
    post([notice](ReadTarget& t) { t.notice(notice); });
}

void PostedFrontEnd::pump(const tester::ReadProgress& progress)
{
    post([progress](ReadTarget& t) { t.pump(progress); });
}

void PostedFrontEnd::showResults(const tester::ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection)
{
    post([table, sortColumn, sortDirection](ReadTarget& t) { t.showResults(table, sortColumn, sortDirection); });
}

void PostedFrontEnd::stageChanged(tester::ReadStage stage)
{
    post([stage](ReadTarget& t) { t.stageChanged(stage); });
}

void PostedFrontEnd::showVerifiedResults(
    std::span<const tester::CheckedRow> rows, std::int32_t sortColumn, std::int32_t sortDirection)
{
    post([rows = std::vector<tester::CheckedRow>(rows.begin(), rows.end()), sortColumn, sortDirection](
             ReadTarget& t) { t.showVerifiedResults(rows, sortColumn, sortDirection); });
}

void PostedFrontEnd::privateLeftOut(std::int32_t count, std::int32_t drawable)
{
    post([count, drawable](ReadTarget& t) { t.privateLeftOut(count, drawable); });
}

void PostedFrontEnd::showLeftOut(std::span<const tester::CheckedRow> rows)
{
    post([rows = std::vector<tester::CheckedRow>(rows.begin(), rows.end())](ReadTarget& t) { t.showLeftOut(rows); });
}

void PostedFrontEnd::progressStarted(std::string_view text)
{
    post([text = std::string(text)](ReadTarget& t) { t.progressStarted(text); });
}

void PostedFrontEnd::progressFinished()
{
    post([](ReadTarget& t) { t.progressFinished(); });
}

void PostedFrontEnd::newVersion(std::string_view text, std::int32_t version)
{
    post([text = std::string(text), version](ReadTarget& t) { t.newVersion(text, version); });
}

void PostedFrontEnd::feedLoaded(const tester::LoadedFeed& loaded)
{
    post([loaded](ReadTarget& t) { t.feedLoaded(loaded); });
}

void PostedFrontEnd::rechecked(const tester::RecheckResult& result)
{
    post([result](ReadTarget& t) { t.rechecked(result); });
}

void PostedFrontEnd::jobFinished(std::optional<tester::ReadOutcome> outcome, const std::string& failure)
{
    post([outcome, failure](ReadTarget& t) { t.jobFinished(outcome, failure); });
}

} // namespace gui
