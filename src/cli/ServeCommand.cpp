// norvane-cli serve: a small feed publisher for the local network and for tests.
#include <algorithm>
#include <utility> // before Asio: 1.74 uses std::exchange without it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/Commands.h"
#include "cli/FeedJson.h"
#include "common/File.h"
#include "feed/Feed.h"
#include "feed/LzwCodec.h"
#include "platform/Interrupt.h"

namespace cli {

namespace {

constexpr std::string_view kServeUsage
    = "usage: norvane-cli serve [--bind ADDRESS] [--port N] FEED.json|FEED.container\n"
      "  Publishes the feed at http://ADDRESS:N/norvane/norvane.rar (default 127.0.0.1:8086; port 0\n"
      "  takes any free port). A .json file is a feed description as for feed pack and is packed at\n"
      "  start and again whenever the file changes; any other file must be a valid feed container.\n"
      "  Logs one line per request to stdout; Ctrl-C (or SIGTERM) stops it.\n";
constexpr const char* kFeedPath = "/norvane/norvane.rar";

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A client that sends nothing for this long is dropped, so idle connections cannot pile up.
constexpr auto kIdleLimit = std::chrono::seconds(30);
// Requests are GETs: a line and a few headers, no body.
constexpr std::uint32_t kHeaderLimit = 8192;
constexpr std::uint64_t kBodyLimit = 1024;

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

// One client connection: requests are read and answered one after the other (keep-alive) until the
// client closes, sends something that is not HTTP, or stays idle too long.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket, FeedSource& source, std::ostream& log, std::mutex& logMutex)
        : m_stream(std::move(socket))
        , m_source(source)
        , m_log(log)
        , m_logMutex(logMutex)
    {
        beast::error_code ec;
        const auto remote = m_stream.socket().remote_endpoint(ec);
        m_remote = ec ? std::string("?") : remote.address().to_string();
    }

    void start() { read(); }

private:
    void read()
    {
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_parser->body_limit(kBodyLimit);
        m_stream.expires_after(kIdleLimit);
        http::async_read(m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec)
    {
        if (ec) {
            // A request that breaks the limits or is not HTTP gets a 400 before the close.
            if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof
                && ec != asio::error::connection_reset && ec != asio::error::operation_aborted)
                answerBadRequest();
            return close();
        }
        const auto& request = m_parser->get();
        const bool isFeed = request.target() == kFeedPath
            && (request.method() == http::verb::get || request.method() == http::verb::head);
        auto response = std::make_shared<http::response<http::string_body>>(
            isFeed ? http::status::ok : http::status::not_found, request.version());
        response->set(http::field::server, "norvane-cli");
        if (isFeed) {
            const auto container = m_source.current(m_log, m_logMutex);
            response->set(http::field::cache_control, "no-cache");
            response->set(http::field::content_type, "application/octet-stream");
            response->body() = *container;
        }
        response->keep_alive(request.keep_alive());
        response->prepare_payload();
        const std::size_t bodySize = response->body().size();
        if (request.method() == http::verb::head)
            response->body().clear(); // the length stays the GET's
        {
            std::lock_guard lock(m_logMutex);
            m_log << m_remote << ' ' << request.method_string() << ' ' << request.target() << ' '
                  << response->result_int() << ' ' << bodySize << std::endl;
        }
        http::async_write(m_stream, *response,
            [self = shared_from_this(), response](beast::error_code writeError, std::size_t) {
                if (writeError || !response->keep_alive())
                    return self->close();
                self->read();
            });
    }

    void answerBadRequest()
    {
        auto response = std::make_shared<http::response<http::string_body>>(http::status::bad_request, 11);
        response->keep_alive(false);
        response->prepare_payload();
        http::async_write(m_stream, *response,
            [self = shared_from_this(), response](beast::error_code, std::size_t) { self->close(); });
    }

    void close()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_stream.socket().close(ec);
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer { kHeaderLimit + kBodyLimit };
    std::optional<http::request_parser<http::string_body>> m_parser;
    FeedSource& m_source;
    std::ostream& m_log;
    std::mutex& m_logMutex;
    std::string m_remote;
};

// Accepts connections until the context stops; each gets a Session of its own.
class Listener
{
public:
    Listener(asio::io_context& context, FeedSource& source, std::ostream& log, std::mutex& logMutex)
        : m_context(context)
        , m_acceptor(context)
        , m_source(source)
        , m_log(log)
        , m_logMutex(logMutex)
    {
    }

    // Binds and listens; the port taken, or the reason it could not.
    common::Result<int> listen(const std::string& bind, int port)
    {
        beast::error_code ec;
        auto address = asio::ip::make_address(bind, ec);
        if (ec) {
            // A name rather than an address: its first IPv4 address.
            tcp::resolver resolver(m_context);
            const auto found = resolver.resolve(tcp::v4(), bind, std::to_string(port), ec);
            if (ec || found.empty())
                return common::MakeError(common::ErrorCode::InvalidArgument, "cannot resolve " + bind);
            address = found.begin()->endpoint().address();
        }
        const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
        if (m_acceptor.open(endpoint.protocol(), ec) || m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec)
            || m_acceptor.bind(endpoint, ec) || m_acceptor.listen(asio::socket_base::max_listen_connections, ec))
            return common::MakeError(common::ErrorCode::IoError,
                "cannot listen on " + bind + ":" + std::to_string(port) + ": " + ec.message());
        return static_cast<int>(m_acceptor.local_endpoint().port());
    }

    void accept()
    {
        m_acceptor.async_accept(asio::make_strand(m_context), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted)
                return;
            if (!ec)
                std::make_shared<Session>(std::move(socket), m_source, m_log, m_logMutex)->start();
            // Out of descriptors or a client gone before the accept: keep serving the others.
            accept();
        });
    }

private:
    asio::io_context& m_context;
    tcp::acceptor m_acceptor;
    FeedSource& m_source;
    std::ostream& m_log;
    std::mutex& m_logMutex;
};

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
    asio::io_context context;
    Listener listener(context, source, out, logMutex);
    const auto boundPort = listener.listen(bind, *port);
    if (!boundPort)
        return fail(err, boundPort.error().message);
    {
        std::lock_guard lock(logMutex);
        out << "serving " << parsed->positional[0] << " at http://" << bind << ':' << *boundPort << kFeedPath
            << std::endl;
    }

    const platform::InterruptWatch interrupt;
    listener.accept();
    // The watch is a flag, polled here; the context's threads serve the clients meanwhile.
    asio::steady_timer poll(context);
    std::function<void()> watch = [&] {
        poll.expires_after(std::chrono::milliseconds(50));
        poll.async_wait([&](beast::error_code ec) {
            if (ec)
                return;
            if (interrupt.requested())
                context.stop();
            else
                watch();
        });
    };
    watch();
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i)
        threads.emplace_back([&context] { context.run(); });
    context.run();
    for (auto& thread : threads)
        thread.join();
    std::lock_guard lock(logMutex);
    out << "stopped" << std::endl;
    return kExitOk;
}

} // namespace cli
