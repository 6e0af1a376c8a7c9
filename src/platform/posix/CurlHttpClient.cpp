// HttpClient on libcurl.
#include <curl/curl.h>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "CurlSupport.h"
#include "common/Url.h"
#include "platform/HttpClient.h"

namespace platform {

namespace {

using common::ErrorCode;
using common::MakeError;

struct Download
{
    common::Bytes body;
    std::string etag;
    std::string lastModified;
    std::size_t limit = 0;
    bool overLimit = false;
    std::stop_token stop;
    bool cancelled = false;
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

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i])
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

// Each header line of each response; a status line starts the next response's, so the validators
// kept are the last response's.
std::size_t keepValidators(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* download = static_cast<Download*>(user);
    const std::string_view line(data, size * count);
    const auto keep = [&](std::string_view name, std::string& into) {
        if (!startsWithNoCase(line, name))
            return;
        const std::string_view value = trimmed(line.substr(name.size()));
        into = IsHeaderValue(value) ? std::string(value) : std::string();
    };
    if (line.starts_with("HTTP/")) {
        download->etag.clear();
        download->lastModified.clear();
    }
    keep("etag:", download->etag);
    keep("last-modified:", download->lastModified);
    return line.size();
}

// libcurl calls this about once a second even while nothing arrives, the connect included.
int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* download = static_cast<Download*>(user);
    download->cancelled = download->stop.stop_requested();
    return download->cancelled ? 1 : 0; // non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

common::Error cancelledError(std::string_view url)
{
    return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": cancelled");
}

class CurlHttpClient final : public HttpClient
{
public:
    common::Result<HttpResponse> fetch(std::string_view url, const HttpOptions& options) override
    {
        // libcurl would guess a scheme for a bare host name; a feed must name http or https itself.
        if (!HasScheme(url, { "http", "https" }))
            return MakeError(ErrorCode::InvalidArgument, "not an http or https URL: " + common::ShownUrl(url));
        if (url.find('\0') != std::string_view::npos)
            return MakeError(ErrorCode::InvalidArgument, "URL holds a zero byte");
        if (options.stop.stop_requested())
            return cancelledError(url);
        if (CURLcode code = CurlGlobalInit(); code != CURLE_OK)
            return MakeError(ErrorCode::Network, std::string("cannot start libcurl: ") + curl_easy_strerror(code));

        EasyHandle handle(curl_easy_init());
        // Always a fresh copy, never one from a cache on the way.
        HeaderList headers(AppendNoCacheHeaders(nullptr));
        // Appending to a list that is not empty keeps its head; on failure the list stays ours to free.
        const auto addHeader = [&headers](std::string_view name, const std::string& value) {
            if (headers && IsHeaderValue(value) && !curl_slist_append(headers.get(), (std::string(name) + value).c_str()))
                headers.reset();
        };
        addHeader("If-None-Match: ", options.ifNoneMatch);
        addHeader("If-Modified-Since: ", options.ifModifiedSince);
        if (!handle || !headers)
            return MakeError(ErrorCode::Network, "cannot start libcurl");
        CURL* curl = handle.get();
        Download download;
        download.limit = options.maxBodyBytes;
        download.stop = options.stop;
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
        // A body that announces more than the cap is refused on its head, before any of it is read.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepValidators);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &download);
        if (options.stop.stop_possible()) {
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkStop);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &download);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        }

        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

        if (download.cancelled)
            return cancelledError(url);
        if (download.overLimit || code == CURLE_FILESIZE_EXCEEDED)
            return MakeError(
                ErrorCode::Network, common::ShownUrl(url) + ": body larger than " + std::to_string(options.maxBodyBytes) + " bytes");
        if (code != CURLE_OK) {
            std::string reason = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
            const auto kind = code == CURLE_UNSUPPORTED_PROTOCOL ? ErrorCode::InvalidArgument : ErrorCode::Network;
            return MakeError(kind, common::ShownUrl(url) + ": " + reason);
        }
        return HttpResponse { status, std::move(download.body), std::move(download.etag),
            std::move(download.lastModified) };
    }
};

} // namespace

std::unique_ptr<HttpClient> MakeHttpClient()
{
    return std::make_unique<CurlHttpClient>();
}

} // namespace platform
