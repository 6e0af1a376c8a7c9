#include "gui/PumpedHttpClient.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include <QEventLoop>
#include <QMetaObject>

namespace gui {

PumpedHttpClient::PumpedHttpClient(std::shared_ptr<platform::HttpClient> inner)
    : m_inner(std::move(inner))
{
}

common::Result<platform::HttpResponse> PumpedHttpClient::fetch(
    std::string_view url, const platform::HttpOptions& options)
{
    QEventLoop loop;
    std::unique_ptr<common::Result<platform::HttpResponse>> result;
    std::exception_ptr thrown;
    std::atomic<bool> done { false };
    // The worker owns copies of its inputs; what it writes, and the loop it wakes, outlive it, as
    // it is joined below. The quit is posted: the loop belongs to this thread.
    std::thread worker([&, inner = m_inner, url = std::string(url), options] {
        try {
            // Made in place: GCC 12 warns falsely about freeing a moved-from temporary's body.
            result.reset(new common::Result<platform::HttpResponse>(inner->fetch(url, options)));
        } catch (...) {
            thrown = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // A quit posted before exec() starts is still delivered. exec() also returns early when the
    // application quits; the transfer is then awaited without the loop.
    if (!done)
        loop.exec();
    worker.join();
    if (thrown)
        std::rethrow_exception(thrown);
    return std::move(*result);
}

} // namespace gui
