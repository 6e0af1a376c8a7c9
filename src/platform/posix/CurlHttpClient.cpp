// HttpClient on libcurl.
#include <curl/curl.h>
#include <memory>
#include <string>

#include "CurlSupport.h"
#include "platform/HttpClient.h"

namespace platform {

namespace {

using common::ErrorCode;
using common::MakeError;

struct Download
{
    common::Bytes body;
    std::size_t limit = 0;
    bool overLimit = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* download = static_cast<Download*>(user);
    const std::size_t n = size * count;
    if (n > download->limit - download->body.size()) {
        download->overLimit = true;
        return 0; // anything but n makes libcurl stop with CURLE_WRITE_ERROR
    }
    download->body.insert(download->body.end(), data, data + n);
    return n;
}

class CurlHttpClient final : public HttpClient
{
public:
    common::Result<HttpResponse> fetch(std::string_view url, const HttpOptions& options) override
    {
        // libcurl would guess a scheme for a bare host name; a feed must name http or https itself.
        if (!HasScheme(url, { "http", "https" }))
            return MakeError(ErrorCode::InvalidArgument, "not an http or https URL: " + std::string(url));
        if (url.find('\0') != std::string_view::npos)
            return MakeError(ErrorCode::InvalidArgument, "URL holds a zero byte");
        if (CURLcode code = CurlGlobalInit(); code != CURLE_OK)
            return MakeError(ErrorCode::Network, std::string("cannot start libcurl: ") + curl_easy_strerror(code));

        EasyHandle handle(curl_easy_init());
        // Always a fresh copy, never one from a cache on the way.
        HeaderList headers(AppendNoCacheHeaders(nullptr));
        if (!handle || !headers)
            return MakeError(ErrorCode::Network, "cannot start libcurl");
        CURL* curl = handle.get();
        Download download;
        download.limit = options.maxBodyBytes;
        char errorText[CURL_ERROR_SIZE] = {};
        const std::string urlText(url);

        curl_easy_setopt(curl, CURLOPT_URL, urlText.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Norvane");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallWindow.count()));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeLimit.count()));
        // Time-outs must not use signals: the client runs on threads beside a user interface.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);

        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

        if (download.overLimit)
            return MakeError(
                ErrorCode::Network, urlText + ": body larger than " + std::to_string(options.maxBodyBytes) + " bytes");
        if (code != CURLE_OK) {
            std::string reason = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
            const auto kind = code == CURLE_UNSUPPORTED_PROTOCOL ? ErrorCode::InvalidArgument : ErrorCode::Network;
            return MakeError(kind, urlText + ": " + reason);
        }
        return HttpResponse { status, std::move(download.body) };
    }
};

} // namespace

std::unique_ptr<HttpClient> MakeHttpClient()
{
    return std::make_unique<CurlHttpClient>();
}

} // namespace platform
