// HttpClient on WinInet. Where it differs from the libcurl client:
// - the proxy is the one in the system's Internet settings (INTERNET_OPEN_TYPE_PRECONFIG), not the
//   environment's http_proxy and no_proxy;
// - redirects are followed here, not by WinInet, so that the limit and the http/https rule hold at
//   every hop;
// - the stall guard, the overall time limit and the stop token are watched on a thread that
//   closes the session, which ends any call blocked in it; WinInet's own time-outs are set as well but do not cover
//   every wait;
// - a body shorter than its Content-Length is checked here, since WinInet just reports the end.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "common/Url.h"
#include "platform/HttpClient.h"

namespace platform {

namespace {

using common::ErrorCode;
using common::MakeError;
using Clock = std::chrono::steady_clock;

std::string LowerScheme(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string scheme(url.substr(0, colon));
    for (auto& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return scheme;
}

bool SchemeAllowed(std::string_view url)
{
    const std::string scheme = LowerScheme(url);
    return (scheme == "http" || scheme == "https") && url.substr(scheme.size(), 3) == "://";
}

// WinInet's text for its own error codes, else the system's.
std::string ErrorText(DWORD error)
{
    char buffer[512] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        ::GetModuleHandleA("wininet.dll"), error, 0, buffer, sizeof buffer, nullptr);
    if (n == 0)
        n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
            sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return (text.empty() ? "error" : text) + " (" + std::to_string(error) + ")";
}

// Closes the session when the transfer stalls (less than one byte a second, on average, over a
// whole stall window, counted from the start, the wait for the answer included) or when the whole
// of it, redirects included, takes longer than the time limit, or when a stop is requested.
class StallGuard
{
public:
    enum class Fired { No, Stalled, TooLong, Cancelled };

    StallGuard(HINTERNET session, std::chrono::seconds window, std::chrono::milliseconds limit, std::stop_token stop)
        : m_session(session)
        , m_window(std::max<std::chrono::seconds>(window, std::chrono::seconds(1)))
        , m_deadline(Clock::now() + limit)
        , m_stop(std::move(stop))
        , m_thread([this] { watch(); })
    {
    }

    ~StallGuard()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
        // The session is closed exactly once: here, unless the watchdog already did.
        if (m_fired == Fired::No)
            ::InternetCloseHandle(m_session);
    }

    // A connection or request handle of the session, closed by release() or when the guard fires,
    // whichever comes first, and never twice.
    HINTERNET adopt(HINTERNET handle)
    {
        std::lock_guard lock(m_handlesMutex);
        if (handle != nullptr)
            m_open.push_back(handle);
        return handle;
    }

    void release(HINTERNET handle)
    {
        std::lock_guard lock(m_handlesMutex);
        const auto it = std::find(m_open.begin(), m_open.end(), handle);
        if (it == m_open.end())
            return;
        m_open.erase(it);
        ::InternetCloseHandle(handle);
    }

    StallGuard(const StallGuard&) = delete;
    StallGuard& operator=(const StallGuard&) = delete;

    void received(std::size_t bytes) { m_bytes.fetch_add(bytes, std::memory_order_relaxed); }
    Fired fired() const { return m_fired.load(); }

private:
    void watch()
    {
        auto windowStart = Clock::now();
        std::size_t windowBytes = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done; }))
                return;
            if (m_stop.stop_requested()) {
                fire(Fired::Cancelled);
                return;
            }
            const auto now = Clock::now();
            if (now >= m_deadline) {
                fire(Fired::TooLong);
                return;
            }
            if (now - windowStart < m_window)
                continue;
            const std::size_t bytes = m_bytes.load(std::memory_order_relaxed);
            if (bytes - windowBytes < static_cast<std::size_t>(m_window.count())) {
                fire(Fired::Stalled);
                return;
            }
            windowStart = now;
            windowBytes = bytes;
        }
    }

    // Closing the handles ends a call blocked in them: the request first, the session last.
    void fire(Fired why)
    {
        std::lock_guard lock(m_handlesMutex);
        m_fired = why;
        for (auto it = m_open.rbegin(); it != m_open.rend(); ++it)
            ::InternetCloseHandle(*it);
        m_open.clear();
        ::InternetCloseHandle(m_session);
    }

    HINTERNET m_session;
    std::chrono::seconds m_window;
    Clock::time_point m_deadline;
    std::stop_token m_stop;
    std::atomic<std::size_t> m_bytes { 0 };
    std::atomic<Fired> m_fired { Fired::No };
    std::mutex m_handlesMutex;
    std::vector<HINTERNET> m_open;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};


std::optional<std::string> QueryText(HINTERNET request, DWORD what)
{
    std::string text(1024, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD size = static_cast<DWORD>(text.size());
        DWORD index = 0;
        if (::HttpQueryInfoA(request, what, text.data(), &size, &index)) {
            text.resize(size);
            return text;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > (1u << 16))
            return std::nullopt;
        text.assign(size + 1, '\0');
    }
    return std::nullopt;
}

std::optional<unsigned long long> QueryNumber(HINTERNET request, DWORD what)
{
    const auto text = QueryText(request, what);
    if (!text || text->empty() || text->size() > 19)
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// The absolute URL a Location header names, relative to base.
std::optional<std::string> Resolve(const std::string& base, const std::string& location)
{
    std::string out(4096, '\0');
    DWORD size = static_cast<DWORD>(out.size());
    if (!::InternetCombineUrlA(base.c_str(), location.c_str(), out.data(), &size, ICU_NO_ENCODE))
        return std::nullopt;
    out.resize(size);
    return out;
}

bool IsRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class WinInetHttpClient final : public HttpClient
{
public:
    common::Result<HttpResponse> fetch(std::string_view url, const HttpOptions& options) override
    {
        if (!SchemeAllowed(url))
            return MakeError(ErrorCode::InvalidArgument, "not an http or https URL: " + common::ShownUrl(url));
        if (url.find('\0') != std::string_view::npos)
            return MakeError(ErrorCode::InvalidArgument, "URL holds a zero byte");
        if (options.stop.stop_requested())
            return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": cancelled");

        HINTERNET session = ::InternetOpenA("Norvane", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (session == nullptr)
            return MakeError(ErrorCode::Network, "cannot start WinInet: " + ErrorText(::GetLastError()));
        DWORD connectMs = static_cast<DWORD>(std::max<long long>(1, options.connectTimeout.count()));
        DWORD stallMs = static_cast<DWORD>(std::chrono::milliseconds(options.stallWindow).count());
        ::InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
        ::InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &stallMs, sizeof stallMs);
        ::InternetSetOptionA(session, INTERNET_OPTION_SEND_TIMEOUT, &stallMs, sizeof stallMs);
        StallGuard guard(session, options.stallWindow, options.totalTimeLimit, options.stop);

        std::string current(url);
        for (int hop = 0;; ++hop) {
            auto response = fetchOnce(session, guard, current, options);
            if (!response)
                return response.error();
            if (!IsRedirect(response->status))
                return std::move(response->result);
            if (hop >= options.maxRedirects)
                return MakeError(ErrorCode::Network,
                    common::ShownUrl(url) + ": more than " + std::to_string(options.maxRedirects) + " redirects");
            auto next = Resolve(current, response->location);
            if (!next || response->location.empty())
                return MakeError(ErrorCode::Network, common::ShownUrl(current) + ": a redirect without a usable Location");
            if (!SchemeAllowed(*next))
                return MakeError(ErrorCode::InvalidArgument, current + ": redirect to a URL that is not http or https: " + *next);
            current = std::move(*next);
        }
    }

private:
    struct Hop
    {
        long status = 0;
        std::string location;
        HttpResponse result;
    };

    common::Result<Hop> fetchOnce(
        HINTERNET session, StallGuard& guard, const std::string& url, const HttpOptions& options)
    {
        const auto failure = [&](const std::string& what) {
            const DWORD error = ::GetLastError();
            if (guard.fired() == StallGuard::Fired::Cancelled)
                return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": cancelled");
            if (guard.fired() == StallGuard::Fired::Stalled)
                return MakeError(ErrorCode::Network,
                    common::ShownUrl(url) + ": stalled: less than one byte a second for " + std::to_string(options.stallWindow.count())
                        + " s");
            if (guard.fired() == StallGuard::Fired::TooLong)
                return MakeError(ErrorCode::Network,
                    common::ShownUrl(url) + ": timed out: took longer than " + std::to_string(options.totalTimeLimit.count()) + " ms");
            return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": " + what + ": " + ErrorText(error));
        };
        static constexpr char kHeaders[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
        URL_COMPONENTSA parts {};
        parts.dwStructSize = sizeof parts;
        char host[256] = {};
        std::string path(url.size() + 1, '\0');
        parts.lpszHostName = host;
        parts.dwHostNameLength = sizeof host;
        parts.lpszUrlPath = path.data();
        parts.dwUrlPathLength = static_cast<DWORD>(path.size());
        char extra[2048] = {};
        parts.lpszExtraInfo = extra;
        parts.dwExtraInfoLength = sizeof extra;
        if (!::InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
            return MakeError(ErrorCode::InvalidArgument, common::ShownUrl(url) + ": not a URL: " + ErrorText(::GetLastError()));
        path.resize(parts.dwUrlPathLength);
        const std::string target = (path.empty() ? std::string("/") : path) + extra;
        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

        // Connection and request apart, not InternetOpenUrl: the time-outs must be set on the
        // request before it is sent, and the watchdog needs its handle to end a blocked send.
        const auto closer = [&guard](HINTERNET h) { guard.release(h); };
        std::unique_ptr<void, decltype(closer)> connection(
            guard.adopt(::InternetConnectA(session, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)),
            closer);
        if (!connection)
            return failure("cannot connect");
        const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE
            | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI
            | INTERNET_FLAG_NO_AUTH | (secure ? INTERNET_FLAG_SECURE : 0);
        std::unique_ptr<void, decltype(closer)> requestHandle(
            guard.adopt(::HttpOpenRequestA(connection.get(), "GET", target.c_str(), nullptr, nullptr, nullptr, flags, 0)),
            closer);
        if (!requestHandle)
            return failure("cannot open the request");
        HINTERNET request = requestHandle.get();
        DWORD connectMs = static_cast<DWORD>(std::max<long long>(1, options.connectTimeout.count()));
        DWORD stallMs = static_cast<DWORD>(std::chrono::milliseconds(options.stallWindow).count());
        ::InternetSetOptionA(request, INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
        ::InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &stallMs, sizeof stallMs);
        ::InternetSetOptionA(request, INTERNET_OPTION_SEND_TIMEOUT, &stallMs, sizeof stallMs);
        std::string headers(kHeaders, sizeof kHeaders - 1);
        if (IsHeaderValue(options.ifNoneMatch))
            headers.append("If-None-Match: ").append(options.ifNoneMatch).append("\r\n");
        if (IsHeaderValue(options.ifModifiedSince))
            headers.append("If-Modified-Since: ").append(options.ifModifiedSince).append("\r\n");
        if (!::HttpSendRequestA(request, headers.data(), static_cast<DWORD>(headers.size()), nullptr, 0))
            return failure("cannot fetch");

        Hop hop;
        DWORD status = 0;
        DWORD size = sizeof status;
        DWORD index = 0;
        if (!::HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, &index))
            return failure("no HTTP status");
        hop.status = static_cast<long>(status);
        hop.result.status = hop.status;
        for (auto [what, into] : { std::pair(DWORD(HTTP_QUERY_ETAG), &hop.result.etag),
                 std::pair(DWORD(HTTP_QUERY_LAST_MODIFIED), &hop.result.lastModified) }) {
            const auto value = QueryText(request, what);
            if (value && IsHeaderValue(*value))
                *into = *value;
        }
        if (IsRedirect(hop.status)) {
            hop.location = QueryText(request, HTTP_QUERY_LOCATION).value_or("");
            return hop;
        }

        const auto announced = QueryNumber(request, HTTP_QUERY_CONTENT_LENGTH);
        // Refused on its head, before any of it is read.
        if (announced && *announced > options.maxBodyBytes)
            return MakeError(ErrorCode::Network,
                common::ShownUrl(url) + ": body larger than " + std::to_string(options.maxBodyBytes) + " bytes");
        auto& body = hop.result.body;
        char buffer[65536];
        for (;;) {
            DWORD got = 0;
            if (!::InternetReadFile(request, buffer, sizeof buffer, &got))
                return failure("transfer failed");
            if (got == 0)
                break;
            if (got > options.maxBodyBytes - body.size())
                return MakeError(ErrorCode::Network,
                    common::ShownUrl(url) + ": body larger than " + std::to_string(options.maxBodyBytes) + " bytes");
            body.insert(body.end(), buffer, buffer + got);
            guard.received(got);
        }
        if (guard.fired() != StallGuard::Fired::No)
            return failure("transfer failed");
        if (announced && *announced != body.size())
            return MakeError(ErrorCode::Network,
                common::ShownUrl(url) + ": cut off after " + std::to_string(body.size()) + " of " + std::to_string(*announced) + " bytes");
        return hop;
    }
};

} // namespace

std::unique_ptr<HttpClient> MakeHttpClient()
{
    return std::make_unique<WinInetHttpClient>();
}

} // namespace platform
