// HttpClient in the helper program norvane-fetch: this process maps no HTTP or TLS library.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/posix/Fd.h"
#include "app/platform/FetchHelper.h"
#include "platform/Helper.h"
#include "common/Url.h"

extern char** environ;

namespace platform {

namespace {

using common::ErrorCode;
using common::MakeError;
using Clock = std::chrono::steady_clock;

// How much of the helper's stderr is kept: its last line is the outcome.
constexpr std::size_t kStderrKept = 4 * kFetchMessageMax;
// Between looks at the stop: it ends the helper within about this time.
constexpr int kPollSliceMs = 100;
// The helper keeps the time limit itself; this is for a helper that hangs past it regardless.
constexpr auto kDeadlineGrace = std::chrono::seconds(10);

// A started helper; killed and reaped when it goes out of scope still running.
class Child
{
public:
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap({}, std::nullopt);
        }
    }

    // Starts path with args, its stdin /dev/null and its stdout and stderr our pipes.
    std::optional<common::Error> start(const std::string& path, const std::vector<std::string>& args)
    {
        int outPipe[2];
        int errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0)
            return MakeError(ErrorCode::IoError, std::string("pipe: ") + std::strerror(errno));
        out = std::make_unique<Fd>(outPipe[0]);
        Fd outWrite(outPipe[1]);
        if (::pipe2(errPipe, O_CLOEXEC) != 0)
            return MakeError(ErrorCode::IoError, std::string("pipe: ") + std::strerror(errno));
        err = std::make_unique<Fd>(errPipe[0]);
        Fd errWrite(errPipe[1]);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // dup2 leaves the copies open across exec; every other descriptor of ours is O_CLOEXEC
        // or, where glibc can, closed outright (a window's library may have opened one without).
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
        // Whatever this program blocks or ignores, the helper starts with the defaults.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : { SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD })
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int code = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (code != 0)
            return MakeError(
                ErrorCode::IoError, "cannot start the download helper " + path + ": " + std::strerror(code));
        m_pid = pid;
        return std::nullopt;
    }

    void kill() const
    {
        ::kill(m_pid, SIGKILL);
    }

    // Waits for the helper's end, killing it when stop is requested or the deadline passes.
    // The wait status, or nothing when someone else reaped it (SIGCHLD ignored).
    std::optional<int> reap(const std::stop_token& stop, std::optional<Clock::time_point> deadline)
    {
        bool killed = false;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return status;
            }
            if (done < 0 && errno != EINTR) {
                m_pid = -1;
                return std::nullopt;
            }
            if (!killed && (stop.stop_requested() || (deadline && Clock::now() > *deadline))) {
                kill();
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::unique_ptr<Fd> out;
    std::unique_ptr<Fd> err;

private:
    pid_t m_pid = -1;
};

long long clampCount(long long value, long long low, long long high)
{
    return std::clamp(value, low, high);
}

std::vector<std::string> helperArguments(const std::string& helper, std::string_view url, const HttpOptions& options)
{
    // Within what the helper takes; out of range, libcurl would read the value as "no limit" or fail.
    constexpr long long kDay = 24LL * 3600 * 1000;
    std::vector<std::string> args {
        helper,
        "--connect-timeout-ms=" + std::to_string(clampCount(options.connectTimeout.count(), 0, kDay)),
        "--stall-window-s=" + std::to_string(clampCount(options.stallWindow.count(), 0, kDay / 1000)),
        "--total-time-limit-ms=" + std::to_string(clampCount(options.totalTimeLimit.count(), 0, kDay)),
        "--max-body-bytes=" + std::to_string(std::min<unsigned long long>(options.maxBodyBytes, 1ULL << 40)),
        "--max-redirects=" + std::to_string(clampCount(options.maxRedirects, -1, 1000)),
    };
    // As the client in this process would: a value that is not IsHeaderValue is not sent.
    if (IsHeaderValue(options.ifNoneMatch))
        args.push_back("--if-none-match=" + options.ifNoneMatch);
    if (IsHeaderValue(options.ifModifiedSince))
        args.push_back("--if-modified-since=" + options.ifModifiedSince);
    args.push_back("--");
    args.emplace_back(url);
    return args;
}

std::string_view lastLine(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    const auto newline = text.rfind('\n');
    return newline == std::string_view::npos ? text : text.substr(newline + 1);
}

// The value of the helper's line "NAME VALUE" in text, or "" when there is none.
std::string validatorLine(std::string_view text, std::string_view name)
{
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ' ') {
            line.remove_prefix(name.size() + 1);
            return IsHeaderValue(line) ? std::string(line) : std::string();
        }
    }
    return {};
}

template <typename T>
bool parseWord(std::string_view& text, T& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc())
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return true;
}

class HelperHttpClient final : public HttpClient
{
public:
    explicit HelperHttpClient(std::string helper)
        : m_helper(std::move(helper))
    {
    }

    common::Result<HttpResponse> fetch(std::string_view url, const HttpOptions& options) override
    {
        if (url.find('\0') != std::string_view::npos)
            return MakeError(ErrorCode::InvalidArgument, "URL holds a zero byte");
        const std::string urlText(url);
        if (options.stop.stop_requested())
            return cancelled(urlText);
        auto found = HelperPath(kFetchHelper, m_helper);
        if (!found)
            return found.error();
        const std::string& helper = *found;

        Child child;
        if (auto error = child.start(helper, helperArguments(helper, url, options)))
            return *error;
        std::optional<Clock::time_point> deadline;
        if (options.totalTimeLimit.count() > 0)
            deadline = Clock::now() + options.totalTimeLimit + kDeadlineGrace;

        common::Bytes body;
        std::string errText;
        bool overLimit = false;
        bool stopped = false;
        bool late = false;
        pollfd fds[2] = { { child.out->get(), POLLIN, 0 }, { child.err->get(), POLLIN, 0 } };
        while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !overLimit) {
            if (options.stop.stop_requested()) {
                stopped = true;
                break;
            }
            if (deadline && Clock::now() > *deadline) {
                late = true;
                break;
            }
            if (::poll(fds, 2, kPollSliceMs) < 0 && errno != EINTR)
                return MakeError(ErrorCode::IoError, std::string("poll: ") + std::strerror(errno));
            for (int i = 0; i < 2 && !overLimit; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                unsigned char buffer[65536];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0) {
                    (i == 0 ? child.out : child.err)->reset();
                    fds[i].fd = -1;
                    continue;
                }
                const auto got = static_cast<std::size_t>(n);
                if (i == 0) {
                    if (got > options.maxBodyBytes - body.size())
                        overLimit = true;
                    else
                        body.insert(body.end(), buffer, buffer + got);
                } else {
                    errText.append(reinterpret_cast<const char*>(buffer), got);
                    if (errText.size() > 2 * kStderrKept)
                        errText.erase(0, errText.size() - kStderrKept);
                }
            }
        }
        if (stopped || overLimit || late)
            child.kill();
        const std::optional<int> status = child.reap(options.stop, deadline);

        if (stopped || (options.stop.stop_requested() && !(status && WIFEXITED(*status))))
            return cancelled(urlText);
        if (overLimit)
            return MakeError(
                ErrorCode::Network, common::ShownUrl(urlText) + ": body larger than " + std::to_string(options.maxBodyBytes) + " bytes");
        if (late)
            return MakeError(ErrorCode::Network, common::ShownUrl(urlText) + ": the download helper did not finish in time");
        auto result = outcome(urlText, helper, status, lastLine(errText), std::move(body));
        if (result) {
            result->etag = validatorLine(errText, "etag");
            result->lastModified = validatorLine(errText, "last-modified");
        }
        return result;
    }

private:
    static common::Error cancelled(const std::string& url)
    {
        return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": cancelled");
    }

    static common::Result<HttpResponse> outcome(const std::string& url, const std::string& helper,
        std::optional<int> status, std::string_view line, common::Bytes body)
    {
        const bool exited = status && WIFEXITED(*status);
        const int code = exited ? WEXITSTATUS(*status) : -1;
        if (line.starts_with("ok ") && (!status || code == 0)) {
            std::string_view rest = line.substr(3);
            long httpStatus = 0;
            std::size_t length = 0;
            if (parseWord(rest, httpStatus) && parseWord(rest, length) && rest.empty() && length == body.size())
                return HttpResponse { httpStatus, std::move(body), {}, {} };
        }
        if (line.starts_with("error ") && (!status || code == 1)) {
            std::string_view rest = line.substr(6);
            const auto space = rest.find(' ');
            const std::string_view kind = rest.substr(0, space);
            for (const auto& known : kFetchErrorKinds)
                if (kind == known.name && space != std::string_view::npos)
                    return MakeError(known.code, std::string(rest.substr(space + 1)));
        }
        std::string how;
        if (status && WIFSIGNALED(*status))
            how = "ended by signal " + std::to_string(WTERMSIG(*status));
        else if (exited)
            how = "exited with " + std::to_string(code);
        else
            how = "ended";
        std::string said(line.substr(0, kFetchMessageMax));
        return MakeError(ErrorCode::Network,
            common::ShownUrl(url) + ": the download helper " + helper + ' ' + how + " without an answer"
                + (said.empty() ? "" : ": " + said));
    }

    std::string m_helper;
};

} // namespace

std::unique_ptr<HttpClient> MakeHelperHttpClient(std::string helperPath)
{
    return std::make_unique<HelperHttpClient>(std::move(helperPath));
}

} // namespace platform
