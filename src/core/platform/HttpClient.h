// HTTP GET behind the platform layer, so the core never includes a network library's header.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/Result.h"

namespace platform {

struct HttpOptions
{
    // Gives up when the TCP (and TLS) connection is not up within this time.
    std::chrono::milliseconds connectTimeout { 8000 };
    // Gives up when fewer than one byte a second arrives for this long, waiting for the answer
    // included, so a server that accepts and then stays silent cannot hang the caller.
    std::chrono::seconds stallWindow { 8 };
    // Gives up when the whole transfer, redirects included, takes longer than this, so a server
    // that drips just fast enough for the stall guard cannot keep the caller for days.
    std::chrono::milliseconds totalTimeLimit { 60000 };
    // A body longer than this ends the transfer with an error.
    std::size_t maxBodyBytes = std::size_t(80) << 20;
    // Redirects followed before giving up; each target must be http or https too.
    int maxRedirects = 5;
    // Once stop is requested the transfer ends within about a second, whatever it waits for, and
    // fails with Network ("cancelled"), so a caller that is going away need not wait out the limits.
    std::stop_token stop;
    // Sent as If-None-Match and If-Modified-Since when not empty and IsHeaderValue: the validators of
    // a copy the caller has, so a server can answer 304 instead of sending it again.
    std::string ifNoneMatch;
    std::string ifModifiedSince;
};

struct HttpResponse
{
    long status = 0; // the last response's HTTP status code
    common::Bytes body; // the whole body, whatever the status
    // The last response's ETag and Last-Modified as received; empty when it had none or one that is
    // not IsHeaderValue.
    std::string etag;
    std::string lastModified;
};

// A header value we send or keep: 1 to 1024 bytes of visible ASCII, spaces and tabs, so it can
// neither break a request's lines nor grow without end.
inline bool IsHeaderValue(std::string_view value)
{
    if (value.empty() || value.size() > 1024)
        return false;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u >= 0x7F)
            return false;
    }
    return true;
}

// Fetches URLs with GET, always fresh (no cache), as the user agent "Norvane", through the proxy
// that the environment names (http_proxy, https_proxy, all_proxy, no_proxy); on Windows, through
// the proxy of the system's Internet settings.
class HttpClient
{
public:
    virtual ~HttpClient() = default;

    // Fetches url and returns the final response with its whole body. Only http and https URLs
    // are fetched; any other scheme fails with InvalidArgument. A transfer that fails, times out,
    // stalls, outlasts options.totalTimeLimit, is cut off before its announced end, exceeds options.maxBodyBytes or
    // is stopped through options.stop fails with Network; the body received so far is discarded.
    // Thread-safe: calls may run at once on different threads.
    virtual common::Result<HttpResponse> fetch(std::string_view url, const HttpOptions& options) = 0;
};

// The platform's HTTP client. Never fails; a client that cannot work reports it from fetch().
std::unique_ptr<HttpClient> MakeHttpClient();

} // namespace platform
