#include "cli/FeedServer.h"

#include <atomic>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "cli/ServedFeed.h"
#include "platform/Interrupt.h"
#include "verify/Judge.h"

namespace cli {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A request is a header and at most a small body: none of our answers needs one. The judge echoes
// the header with 6 bytes more a line, so 15 KiB of it always fit the judge's 16 KiB answer.
constexpr std::uint32_t kHeaderLimit = 15 * 1024;
// 64 for the signature and peer lines.
static_assert(kHeaderLimit + verify::kMaxJudgeHeaders * 6 + 64 <= verify::kMaxJudgeBody);
constexpr std::uint64_t kBodyLimit = 4 * 1024;
// Room for one request's header and some pipelined bytes behind it.
constexpr std::size_t kBufferLimit = 64 * 1024;
constexpr std::size_t kFirstRead = 1024;
// A client that does not take the answer in this long is dropped.
constexpr std::chrono::seconds kWriteTimeout { 60 };
// After an error answer the rest of the request is read and dropped for a while, so that closing
// with unread bytes does not reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTime { 2 };
constexpr std::size_t kLingerBytes = 256 * 1024;
// How long to wait before accepting again when the system refuses (out of file handles).
constexpr std::chrono::milliseconds kAcceptRetry { 100 };

std::string_view text(beast::string_view view)
{
    return { view.data(), view.size() };
}

// The path of a request's target, in origin form ("/a?b") or, as some proxies forward it,
// absolute form ("http://host:port/a?b").
std::string_view pathOf(beast::string_view target)
{
    std::string_view path = text(target);
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos && path.substr(0, 1) != "/") {
        const auto slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    return path.substr(0, path.find_first_of("?#"));
}

// The IPv4 address a peer came from, also when a dual-stack socket shows it IPv4-mapped.
std::optional<asio::ip::address_v4> ipv4Of(const asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_v4();
    if (address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return std::nullopt;
}

// What the server's sessions share; all but the count belongs to the loop's thread.
struct ServerCore
{
    ServerCore(ServedFeed& servedFeed, std::ostream& logStream, FeedServerOptions serverOptions)
        : feed(servedFeed)
        , log(logStream)
        , options(std::move(serverOptions))
    {
    }

    void accept();
    void onAccept(const beast::error_code& ec, tcp::socket socket);

    ServedFeed& feed;
    std::ostream& log;
    const FeedServerOptions options;
    // Sessions still pending in the loop when it is torn down count down here: declared before it.
    std::atomic<std::size_t> active { 0 };
    asio::io_context io { 1 };
    tcp::acceptor acceptor { io };
    asio::steady_timer acceptRetry { io };
    // Ctrl-C, SIGTERM or a console's close (Windows has no signals for the latter two): a flag
    // that the loop looks at every so often.
    std::optional<platform::InterruptWatch> interrupt;
    asio::steady_timer interruptPoll { io };
    beast::error_code lastAcceptError;
};

// One connection: read a request, answer it, and again while the client keeps it alive.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(ServerCore& server, tcp::socket socket)
        : m_server(server)
        , m_stream(std::move(socket))
        , m_buffer(kBufferLimit)
    {
        ++m_server.active;
        beast::error_code ec;
        const auto remote = m_stream.socket().remote_endpoint(ec);
        if (!ec) {
            m_peer = ipv4Of(remote.address());
            m_remote = m_peer ? m_peer->to_string() : remote.address().to_string();
        }
        m_stream.socket().set_option(tcp::no_delay(true), ec);
    }
    ~Session() { --m_server.active; }

    void start()
    {
        m_stream.expires_after(m_server.options.readTimeout);
        readRequest();
    }

private:
    using Response = http::response<http::span_body<const char>>;

    void readRequest()
    {
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_parser->body_limit(kBodyLimit);
        http::async_read(m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->onRead(ec); });
    }

    // Between requests the idle limit runs until the next one's first byte; then the read limit.
    void awaitNextRequest()
    {
        if (m_buffer.size() > 0) {
            start();
            return;
        }
        m_stream.expires_after(m_server.options.idleTimeout);
        m_stream.async_read_some(m_buffer.prepare(kFirstRead),
            [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                if (ec)
                    return self->close();
                self->m_buffer.commit(n);
                self->start();
            });
    }

    void onRead(const beast::error_code& ec)
    {
        if (!ec) {
            answer(m_parser->get());
            return;
        }
        const bool broken = ec.category() == http::make_error_code(http::error::bad_target).category()
            && ec != http::error::end_of_stream && ec != http::error::partial_message;
        if (!broken) {
            close(); // gone, timed out, or failed underneath
            return;
        }
        // The request broke HTTP or our limits: say which, then hang up.
        answerError(ec == http::error::header_limit ? http::status::request_header_fields_too_large
                : ec == http::error::body_limit     ? http::status::payload_too_large
                                                    : http::status::bad_request);
    }

    void answer(const http::request<http::string_body>& request)
    {
        const std::string_view path = pathOf(request.target());
        const bool known = path == kFeedPath || path == verify::kJudgePath;
        const bool head = request.method() == http::verb::head;
        m_response = {};
        m_response.version(11);
        m_response.keep_alive(request.keep_alive());
        m_payload.reset();
        std::optional<RouteAnswer> routed;
        if (m_server.options.routes && (request.method() == http::verb::get || head)) {
            const std::string_view target = text(request.target());
            const auto mark = target.find('?');
            routed = m_server.options.routes({ path,
                mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1),
                text(request[http::field::if_none_match]) });
        }
        if (routed) {
            m_payload = routed->body;
            m_response.result(static_cast<http::status>(routed->status));
            if (!routed->contentType.empty())
                m_response.set(http::field::content_type, routed->contentType);
            if (!routed->etag.empty())
                m_response.set(http::field::etag, routed->etag);
            m_response.set(http::field::cache_control, routed->cacheControl);
        } else if (known && request.method() != http::verb::get && !head) {
            m_response.result(http::status::method_not_allowed);
            m_response.set(http::field::allow, "GET, HEAD");
        } else if (path == kFeedPath) {
            m_payload = m_server.feed.current(m_server.log);
            m_response.result(http::status::ok);
            m_response.set(http::field::content_type, "application/octet-stream");
            m_response.set(http::field::cache_control, "no-cache");
        } else if (path == verify::kJudgePath && m_peer) {
            m_payload = std::make_shared<const std::string>(verify::FormatJudgeAnswer(judged(request)));
            m_response.result(http::status::ok);
            m_response.set(http::field::content_type, "text/plain");
            m_response.set(http::field::cache_control, "no-store");
        } else if (path == verify::kJudgePath) {
            // The answer's peer is an IPv4 address, and so is every proxy of a feed.
            m_payload = std::make_shared<const std::string>("the judge answers IPv4 clients only\n");
            m_response.result(http::status::bad_request);
            m_response.set(http::field::content_type, "text/plain");
        } else {
            m_response.result(http::status::not_found);
        }
        const std::size_t size = m_payload ? m_payload->size() : 0;
        m_response.content_length(size);
        if (!head && m_payload)
            m_response.body() = { m_payload->data(), size };
        logRequest(text(request.method_string()), path, head ? 0 : size);
        write();
    }

    verify::JudgeAnswer judged(const http::request<http::string_body>& request) const
    {
        verify::JudgeAnswer answer;
        answer.peer = m_peer->to_string();
        for (const auto& field : request) {
            if (field.name() == http::field::host)
                continue;
            answer.headers.push_back({ std::string(text(field.name_string())), std::string(text(field.value())) });
        }
        return answer;
    }

    void answerError(http::status status)
    {
        m_payload.reset();
        m_response = {};
        m_response.version(11);
        m_response.result(status);
        m_response.keep_alive(false);
        m_response.content_length(0);
        m_lingering = true;
        logRequest("-", "-", 0);
        write();
    }

    void logRequest(std::string_view method, std::string_view path, std::size_t size)
    {
        m_server.log << (m_remote.empty() ? "-" : m_remote) << ' ' << method << ' ' << path << ' '
                     << m_response.result_int() << ' ' << size << std::endl;
    }

    void write()
    {
        m_stream.expires_after(kWriteTimeout);
        http::async_write(m_stream, m_response, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
            if (ec)
                return self->close();
            if (!self->m_response.keep_alive())
                return self->m_lingering ? self->linger() : self->close();
            self->awaitNextRequest();
        });
    }

    void linger()
    {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.expires_after(kLingerTime);
        drain(kLingerBytes);
    }

    void drain(std::size_t budget)
    {
        m_buffer.clear();
        m_stream.async_read_some(m_buffer.prepare(kFirstRead),
            [self = shared_from_this(), budget](const beast::error_code& ec, std::size_t n) {
                if (ec || n >= budget)
                    return self->close();
                self->drain(budget - n);
            });
    }

    void close()
    {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.close();
    }

    ServerCore& m_server;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    Response m_response;
    std::shared_ptr<const std::string> m_payload; // what m_response's body points into
    std::optional<asio::ip::address_v4> m_peer;
    std::string m_remote;
    bool m_lingering = false; // an error answer: drain before closing
};

void ServerCore::accept()
{
    acceptor.async_accept(io, [this](const beast::error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void ServerCore::onAccept(const beast::error_code& ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted)
        return;
    if (ec) {
        // Out of file handles, most likely: say so once, and try again shortly rather than spin.
        if (ec != lastAcceptError)
            log << "norvane-cli: cannot accept a connection: " << ec.message() << std::endl;
        lastAcceptError = ec;
        acceptRetry.expires_after(kAcceptRetry);
        acceptRetry.async_wait([this](const beast::error_code& waited) {
            if (!waited)
                accept();
        });
        return;
    }
    lastAcceptError = {};
    if (active.load() >= options.maxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
    } else {
        std::make_shared<Session>(*this, std::move(socket))->start();
    }
    accept();
}

} // namespace

struct FeedServer::Impl : ServerCore
{
    using ServerCore::ServerCore;
};

FeedServer::FeedServer(ServedFeed& feed, std::ostream& log, FeedServerOptions options)
    : m_impl(std::make_unique<Impl>(feed, log, std::move(options)))
{
}

FeedServer::~FeedServer() = default;

common::Result<std::uint16_t> FeedServer::listen()
{
    auto& impl = *m_impl;
    const std::string where = impl.options.bind + ":" + std::to_string(impl.options.port);
    beast::error_code ec;
    tcp::resolver resolver(impl.io);
    const auto found = resolver.resolve(impl.options.bind, std::to_string(impl.options.port),
        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty())
        return common::MakeError(common::ErrorCode::IoError,
            "cannot listen on " + where + ": " + (ec ? ec.message() : "no such address"));
    const tcp::endpoint endpoint = found.begin()->endpoint();
    impl.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        impl.acceptor.bind(endpoint, ec);
    if (!ec)
        impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        return common::MakeError(common::ErrorCode::IoError, "cannot listen on " + where + ": " + ec.message());
    }
    const auto port = impl.acceptor.local_endpoint(ec).port();
    if (ec)
        return common::MakeError(common::ErrorCode::IoError, "cannot listen on " + where + ": " + ec.message());
    return port;
}

void FeedServer::stopOnInterrupt()
{
    m_impl->interrupt.emplace();
    watchInterrupt();
}

void FeedServer::watchInterrupt()
{
    auto& impl = *m_impl;
    impl.interruptPoll.expires_after(std::chrono::milliseconds(50));
    impl.interruptPoll.async_wait([this](const beast::error_code& ec) {
        if (ec)
            return;
        if (m_impl->interrupt->requested())
            stop();
        else
            watchInterrupt();
    });
}

void FeedServer::run()
{
    m_impl->accept();
    m_impl->io.run();
}

void FeedServer::stop()
{
    m_impl->io.stop();
}

std::size_t FeedServer::connections() const
{
    return m_impl->active.load();
}

} // namespace cli
