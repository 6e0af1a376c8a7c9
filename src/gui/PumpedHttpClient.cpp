#include "gui/PumpedHttpClient.h"

#include <future>
#include <string>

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
    // The worker owns copies of everything it touches; the loop outlives it, as we wait below.
    auto transfer = std::async(std::launch::async,
        [inner = m_inner, url = std::string(url), options, &loop]() -> common::Result<platform::HttpResponse> {
            struct Wake
            {
                QEventLoop& loop;
                ~Wake()
                {
                    QMetaObject::invokeMethod(
                        &loop, [&l = loop] { l.quit(); }, Qt::QueuedConnection);
                }
            } wake { loop };
            return inner->fetch(url, options);
        });
    // A quit posted before exec() starts is still delivered. exec() also returns early when the
    // application quits; the transfer is then awaited without the loop.
    if (transfer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        loop.exec();
    return transfer.get();
}

} // namespace gui
