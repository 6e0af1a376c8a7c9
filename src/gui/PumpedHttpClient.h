// An HTTP client that keeps the window alive while it waits: the transfer runs on a thread of its
// own and the calling (UI) thread runs its event loop until it ends, so notes paint, the ticker
// moves and the window answers during a download.
#pragma once

#include <memory>

#include "platform/HttpClient.h"

namespace gui {

class PumpedHttpClient : public platform::HttpClient
{
public:
    explicit PumpedHttpClient(std::shared_ptr<platform::HttpClient> inner);

    // Runs inner->fetch on a worker thread and processes the caller's events until it returns.
    // Event handlers run meanwhile: the caller must be ready for re-entry. Call on a thread that
    // has a Qt event loop.
    common::Result<platform::HttpResponse> fetch(std::string_view url, const platform::HttpOptions& options) override;

private:
    std::shared_ptr<platform::HttpClient> m_inner;
};

} // namespace gui
