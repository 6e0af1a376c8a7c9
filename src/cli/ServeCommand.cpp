// norvane-cli serve: a small feed publisher for the local network and for tests.
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/Commands.h"
#include "cli/FeedJson.h"
#include "common/File.h"
#include "feed/Feed.h"
#include "feed/LzwCodec.h"

namespace cli {

namespace {

constexpr std::string_view kServeUsage
    = "usage: norvane-cli serve [--bind ADDRESS] [--port N] FEED.json|FEED.container\n"
      "  Publishes the feed at http://ADDRESS:N/norvane/norvane.rar (default 127.0.0.1:8086; port 0\n"
      "  takes any free port). A .json file is a feed description as for feed pack and is packed at\n"
      "  start and again whenever the file changes; any other file must be a valid feed container.\n"
      "  Logs one line per request to stdout; Ctrl-C stops it.\n";
constexpr const char* kFeedPath = "/norvane/norvane.rar";

// Set from a signal handler, so nothing but a lock-free flag.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void onStopSignal(int)
{
    stopRequested = 1;
}

// The container served, rebuilt from the source file when its size or time stamp changes.
// Thread-safe: the server's worker threads share one instance.
class FeedSource
{
public:
    explicit FeedSource(std::string path)
        : m_path(std::move(path))
    {
    }

    // Loads the file now. On failure the previous container (if any) stays in service.
    common::Status load()
    {
        std::lock_guard lock(m_mutex);
        return reloadLocked();
    }

    // The container to send. When the file changed since the last attempt it is loaded again first;
    // a failure is written to log and the previous container keeps being served.
    std::shared_ptr<const std::string> current(std::ostream& log, std::mutex& logMutex)
    {
        std::lock_guard lock(m_mutex);
        if (stamp() != m_stamp) {
            if (auto st = reloadLocked(); !st) {
                std::lock_guard logLock(logMutex);
                log << "norvane-cli: " << st.error().message << " (still serving the previous feed)" << std::endl;
            } else {
                std::lock_guard logLock(logMutex);
                log << "repacked " << m_path << std::endl;
            }
        }
        return m_container;
    }

private:
    using Stamp = std::pair<std::filesystem::file_time_type, std::uintmax_t>;

    Stamp stamp() const
    {
        std::error_code ec;
        const auto time = std::filesystem::last_write_time(m_path, ec);
        const auto size = std::filesystem::file_size(m_path, ec);
        return { ec ? std::filesystem::file_time_type {} : time, ec ? 0 : size };
    }

    common::Status reloadLocked()
    {
        // Taken before reading, so a change during the read is picked up by the next request.
        m_stamp = stamp();
        auto built = build();
        if (!built)
            return built.error();
        m_container = std::make_shared<const std::string>(std::move(*built));
        return common::Ok {};
    }

    common::Result<std::string> build() const
    {
        if (std::filesystem::path(m_path).extension() == ".json") {
            auto spec = LoadFeedSpec(m_path);
            if (!spec)
                return spec.error();
            const auto container = feed::BuildFeedContainer(*spec);
            return std::string(common::AsText(container));
        }
        auto bytes = common::ReadWholeFile(m_path, 256 << 20);
        if (!bytes)
            return bytes.error();
        if (auto st = feed::AcceptContainer(*bytes); !st)
            return common::MakeError(common::ErrorCode::Refused, m_path + ": refused: " + st.error().message);
        auto unpacked = feed::LzwUnpack(*bytes);
        if (!unpacked)
            return common::MakeError(common::ErrorCode::Refused, m_path + ": refused: " + unpacked.error().message);
        if (auto st = feed::CheckFeed(*unpacked); !st)
            return common::MakeError(common::ErrorCode::Refused, m_path + ": invalid feed: " + st.error().message);
        return std::string(common::AsText(*bytes));
    }

    const std::string m_path;
    std::mutex m_mutex;
    Stamp m_stamp;
    std::shared_ptr<const std::string> m_container;
};

std::optional<int> parsePort(std::string_view text)
{
    int port = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

int runServe(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, { { "--bind", true }, { "--port", true } }, kServeUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 1)
        return usage(err, "serve takes one feed file", kServeUsage);
    const std::string bind = parsed->value("--bind").value_or("127.0.0.1");
    const auto port = parsePort(parsed->value("--port").value_or("8086"));
    if (!port)
        return usage(err, "--port takes a number from 0 to 65535", kServeUsage);

    FeedSource source(parsed->positional[0]);
    if (auto st = source.load(); !st)
        return fail(err, st.error().message);

    std::mutex logMutex;
    httplib::Server server;
    server.Get(kFeedPath, [&](const httplib::Request&, httplib::Response& res) {
        const auto container = source.current(out, logMutex);
        res.set_header("Cache-Control", "no-cache");
        res.set_content(*container, "application/octet-stream");
    });
    server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
        std::lock_guard lock(logMutex);
        out << req.remote_addr << ' ' << req.method << ' ' << req.path << ' ' << res.status << ' ' << res.body.size()
            << std::endl;
    });

    const int boundPort = *port == 0 ? server.bind_to_any_port(bind) : (server.bind_to_port(bind, *port) ? *port : -1);
    if (boundPort <= 0)
        return fail(err, "cannot listen on " + bind + ":" + std::to_string(*port));
    {
        std::lock_guard lock(logMutex);
        out << "serving " << parsed->positional[0] << " at http://" << bind << ':' << boundPort << kFeedPath
            << std::endl;
    }

    stopRequested = 0;
    const auto previousInt = std::signal(SIGINT, onStopSignal);
    const auto previousTerm = std::signal(SIGTERM, onStopSignal);
#ifdef SIGPIPE
    // A client that hangs up mid-answer must not end the publisher.
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
#endif
    std::atomic<bool> listening { true };
    // stop() has no effect before the server runs, so the watcher keeps asking until listen returns.
    std::thread watcher([&] {
        while (listening) {
            if (stopRequested && server.is_running())
                server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const bool clean = server.listen_after_bind();
    listening = false;
    watcher.join();
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
#ifdef SIGPIPE
    std::signal(SIGPIPE, previousPipe);
#endif
    if (!clean && !stopRequested)
        return fail(err, "the server stopped unexpectedly");
    std::lock_guard lock(logMutex);
    out << "stopped" << std::endl;
    return kExitOk;
}

} // namespace cli
