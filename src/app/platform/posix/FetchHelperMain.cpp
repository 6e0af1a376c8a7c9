// The helper program's side of HTTP in a helper (see FetchHelper.h): one GET with libcurl.
// Kept apart from the client that starts it, which must not pull libcurl into its program.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <unistd.h>

#include "app/platform/FetchHelper.h"

namespace platform {

namespace {

constexpr const char* kUsage
    = "usage: norvane-fetch [--connect-timeout-ms=N] [--stall-window-s=N] [--total-time-limit-ms=N] "
      "[--max-body-bytes=N] [--max-redirects=N] [--if-none-match=VALUE] [--if-modified-since=VALUE] [--] URL\n";

int usage(const std::string& why)
{
    std::fprintf(stderr, "norvane-fetch: %s\n%s", why.c_str(), kUsage);
    return 2;
}

template <typename T>
bool parseNumber(std::string_view text, long long low, long long high, T& out)
{
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = static_cast<T>(value);
    return true;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int fail(const common::Error& error)
{
    const char* kind = "network";
    for (const auto& known : kFetchErrorKinds)
        if (known.code == error.code)
            kind = known.name;
    std::string message = error.message.substr(0, kFetchMessageMax);
    for (char& c : message)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(stderr, "error %s %s\n", kind, message.c_str());
    return 1;
}

// Stops the fetch once nobody reads stdout any more: the program that started this helper has
// gone without killing it (killed itself, or crashed), and the body would be for no one.
void StopWhenOrphaned(std::stop_source stop)
{
    std::thread([stop]() mutable {
        pollfd out { STDOUT_FILENO, 0, 0 };
        for (;;) {
            const int n = ::poll(&out, 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            // A file or a terminal never reports either; a pipe without its reader does.
            if (n > 0 && (out.revents & (POLLERR | POLLHUP)) != 0)
                stop.request_stop();
            return;
        }
    }).detach();
}

} // namespace

int RunFetchHelper(int argc, char** argv)
{
    HttpOptions options;
    std::string url;
    bool haveUrl = false;
    bool optionsEnded = false;
    constexpr long long kDay = 24LL * 3600 * 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.starts_with("--")) {
            const auto eq = arg.find('=');
            const std::string_view name = arg.substr(0, eq);
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : arg.substr(eq + 1);
            long long ms = 0;
            bool good = eq != std::string_view::npos;
            if (name == "--connect-timeout-ms" && good) {
                good = parseNumber(value, 0, kDay, ms);
                options.connectTimeout = std::chrono::milliseconds(ms);
            } else if (name == "--stall-window-s" && good) {
                good = parseNumber(value, 0, kDay / 1000, ms);
                options.stallWindow = std::chrono::seconds(ms);
            } else if (name == "--total-time-limit-ms" && good) {
                good = parseNumber(value, 0, kDay, ms);
                options.totalTimeLimit = std::chrono::milliseconds(ms);
            } else if (name == "--max-body-bytes" && good) {
                good = parseNumber(value, 0, 1LL << 40, options.maxBodyBytes);
            } else if (name == "--max-redirects" && good) {
                good = parseNumber(value, -1, 1000, options.maxRedirects);
            } else if (name == "--if-none-match" && good) {
                options.ifNoneMatch = value;
                good = platform::IsHeaderValue(value);
            } else if (name == "--if-modified-since" && good) {
                options.ifModifiedSince = value;
                good = platform::IsHeaderValue(value);
            } else {
                return usage("unknown option " + std::string(name));
            }
            if (!good)
                return usage("bad value in " + std::string(arg));
            continue;
        }
        if (haveUrl)
            return usage("one URL only");
        url = arg;
        haveUrl = true;
    }
    if (!haveUrl)
        return usage("no URL");

    std::stop_source orphaned;
    options.stop = orphaned.get_token();
    StopWhenOrphaned(orphaned);
    auto response = MakeHttpClient()->fetch(url, options);
    if (!response)
        return fail(response.error());
    if (!writeAll(STDOUT_FILENO, response->body.data(), response->body.size()))
        return fail(common::MakeError(common::ErrorCode::IoError, std::string("stdout: ") + std::strerror(errno)));
    // Checked by the client already; values that could break a line never get here.
    if (!response->etag.empty())
        std::fprintf(stderr, "etag %s\n", response->etag.c_str());
    if (!response->lastModified.empty())
        std::fprintf(stderr, "last-modified %s\n", response->lastModified.c_str());
    std::fprintf(stderr, "ok %ld %zu\n", response->status, response->body.size());
    return 0;
}

} // namespace platform
