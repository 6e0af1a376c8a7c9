#include "endpoint/Endpoint.h"

#include <array>
#include <atomic>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "endpoint/TargetPolicy.h"
#include "endpoint/UserName.h"
#include "platform/Interrupt.h"
#include "proxy/Listener.h"

namespace endpoint {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// One read's worth of a relay. Taken from a pool while bytes flow and given back when the socket
// has nothing more to read, so an idle relay holds no buffer.
constexpr std::size_t kRelayBuffer = 64 * 1024;
constexpr std::size_t kPooledBuffers = 256;
// SOCKS5's messages before the tunnel fit in this; more unread bytes than this is no client of ours.
constexpr std::size_t kMaxSocksInbox = 1024;
constexpr std::size_t kMaxHttpInbox = kMaxHttpHeader + 4096;
constexpr std::chrono::milliseconds kAcceptRetry { 100 };

struct RelayBuffer
{
    std::array<char, kRelayBuffer> bytes;
};

enum class Stage {
    Detect,
    Greeting,
    Auth,
    Request, // SOCKS5 request
    HttpHead,
    Connecting, // trying upstreams
    Replying, // our answer to the client is on its way
    Relay,
    Closed,
};

std::string endpointText(const tcp::endpoint& e)
{
    const auto address = e.address();
    std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return text + ':' + std::to_string(e.port());
}

std::string upstreamText(const UpstreamProxy& p)
{
    return FormatTarget(Target { p.host, p.port });
}

std::string_view kindName(const UpstreamProxy& p)
{
    return proxy::KindName(ProtocolOf(p));
}

const char* stateName(UpstreamState state)
{
    return state == UpstreamState::Active ? "active" : "benched";
}

std::string isoTime()
{
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date { day };
    const hh_mm_ss time { now - day };
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
        static_cast<int>(time.subseconds().count()));
    return text;
}

} // namespace

bool IsUpstreamFault(const TunnelOutcome& outcome)
{
    switch (outcome.error) {
    case TunnelError::None:
    case TunnelError::Cancelled:
    case TunnelError::HostUnreachable:
    case TunnelError::NoSocket: // out of files here: no upstream's doing
        return false;
    case TunnelError::Refused:
        // SOCKS: network or host unreachable, connection refused; HTTP: the gateway's errors.
        // Those are the target's doing; any other refusal is the upstream's rules.
        return !(outcome.replyCode == 3 || outcome.replyCode == 4 || outcome.replyCode == 5 || outcome.replyCode == 502
            || outcome.replyCode == 503 || outcome.replyCode == 504);
    default:
        return true;
    }
}

struct Endpoint::Impl
{
    Impl(EndpointOptions endpointOptions, UpstreamSet& set, TunnelOpener tunnelOpener, LogSink sink)
        : options(std::move(endpointOptions))
        , upstreams(set)
        , opener(std::move(tunnelOpener))
        , log(std::move(sink))
    {
    }

    void accept();
    void onAccept(const error_code& ec, tcp::socket socket);
    void watchInterrupt();

    std::unique_ptr<RelayBuffer> takeBuffer()
    {
        if (pool.empty())
            return std::make_unique<RelayBuffer>();
        auto buffer = std::move(pool.back());
        pool.pop_back();
        return buffer;
    }
    void giveBuffer(std::unique_ptr<RelayBuffer> buffer)
    {
        if (buffer && pool.size() < kPooledBuffers)
            pool.push_back(std::move(buffer));
    }

    const EndpointOptions options;
    UpstreamSet& upstreams;
    TunnelOpener opener;
    LogSink log;
    // Counted down by connections the loop's teardown destroys: declared before it.
    std::atomic<std::uint64_t> clients { 0 }, accepted { 0 }, turnedAway { 0 }, tunnels { 0 }, failures { 0 },
        tries { 0 }, bytesUp { 0 }, bytesDown { 0 };
    std::vector<std::unique_ptr<RelayBuffer>> pool;
    asio::io_context io { 1 };
    tcp::acceptor acceptor { io };
    asio::steady_timer acceptRetry { io };
    std::optional<platform::InterruptWatch> interrupt;
    asio::steady_timer interruptPoll { io };
    error_code lastAcceptError;
};

namespace {

std::string statusText(const Endpoint::Impl& impl)
{
    const EndpointStats s { impl.clients.load(), impl.accepted.load(), impl.turnedAway.load(), impl.tunnels.load(),
        impl.failures.load(), impl.tries.load(), impl.bytesUp.load(), impl.bytesDown.load() };
    nlohmann::json upstreams = nlohmann::json::array();
    std::size_t active = 0;
    for (const auto& view : impl.upstreams.snapshot()) {
        active += view.state == UpstreamState::Active;
        nlohmann::json entry = { { "address", upstreamText(view.proxy) }, { "kind", kindName(view.proxy) },
            { "state", stateName(view.state) }, { "connections", view.connections }, { "failures", view.failures },
            { "failuresInRow", view.failuresInRow }, { "bytesUp", view.bytesUp }, { "bytesDown", view.bytesDown },
            { "connectMs", view.connectMs < 0 ? nlohmann::json(nullptr) : nlohmann::json(std::lround(view.connectMs)) },
            { "country", view.proxy.country.empty() ? nlohmann::json(nullptr) : nlohmann::json(view.proxy.country) } };
        upstreams.push_back(std::move(entry));
    }
    const nlohmann::json status = { { "clients", s.clients }, { "accepted", s.accepted },
        { "turnedAway", s.turnedAway }, { "tunnels", s.tunnels }, { "failures", s.failures }, { "tries", s.tries },
        { "bytesUp", s.bytesUp }, { "bytesDown", s.bytesDown }, { "active", active }, { "upstreams", upstreams } };
    return status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(Endpoint::Impl& server, tcp::socket socket)
        : m_server(server)
        , m_client(std::move(socket))
        , m_upstream(server.io)
        , m_timer(server.io)
        , m_started(Clock::now())
    {
        ++m_server.clients;
        error_code ec;
        m_client.set_option(tcp::no_delay(true), ec);
        m_client.non_blocking(true, ec);
        if (const auto remote = m_client.remote_endpoint(ec); !ec)
            m_peer = endpointText(remote);
    }
    ~Connection() { --m_server.clients; }

    void start()
    {
        armDeadline(m_server.options.handshakeTimeout);
        readMore();
    }

private:
    struct Direction
    {
        tcp::socket* from = nullptr;
        tcp::socket* to = nullptr;
        std::unique_ptr<RelayBuffer> buffer;
        std::uint64_t bytes = 0;
        bool done = false;
    };

    // The handshake's limit until a tunnel opens; the relay's own limits after.
    void armDeadline(std::chrono::milliseconds after)
    {
        m_timer.expires_after(after);
        m_timer.async_wait([self = shared_from_this()](const error_code& ec) {
            if (!ec)
                self->onDeadline();
        });
    }

    void onDeadline()
    {
        if (m_stage == Stage::Closed)
            return;
        if (m_stage != Stage::Relay) {
            finish(m_stage == Stage::Connecting ? "timed out connecting" : "handshake timed out");
            return;
        }
        const auto now = Clock::now();
        const auto idleEnd = m_lastActivity + m_server.options.idleTimeout;
        const auto totalEnd = m_started + m_server.options.totalTimeout;
        if (now >= totalEnd) {
            finish("total time limit");
            return;
        }
        if (now >= idleEnd) {
            finish("idle time limit");
            return;
        }
        m_timer.expires_at(std::min(idleEnd, totalEnd));
        m_timer.async_wait([self = shared_from_this()](const error_code& ec) {
            if (!ec)
                self->onDeadline();
        });
    }

    // Waits for bytes without a buffer, then takes what has come into the inbox.
    void readMore()
    {
        m_client.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
            if (self->m_stage == Stage::Closed)
                return;
            if (ec)
                return self->finish("client gone");
            self->takeInput();
        });
    }

    void takeInput()
    {
        const std::size_t limit = m_stage == Stage::HttpHead ? kMaxHttpInbox : kMaxSocksInbox;
        if (m_inbox.size() >= limit)
            return finish("too many bytes before the tunnel");
        error_code ec;
        const std::size_t room = std::min<std::size_t>(limit - m_inbox.size(), 4096);
        const std::size_t old = m_inbox.size();
        m_inbox.resize(old + room);
        const std::size_t got = m_client.read_some(asio::buffer(m_inbox.data() + old, room), ec);
        m_inbox.resize(old + (ec ? 0 : got));
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            return readMore();
        if (ec)
            return finish(m_inbox.empty() && m_stage == Stage::Detect ? "closed without a byte" : "client gone");
        advance();
    }

    // Parses what the inbox holds for the current stage, as far as it goes.
    void advance()
    {
        if (m_stage == Stage::Detect) {
            m_protocol = DetectProtocol(static_cast<std::uint8_t>(m_inbox[0]));
            // A SOCKS4 client hears "request rejected" in its own terms rather than a bare close.
            if (m_protocol == ClientProtocol::Unknown && m_inbox[0] == '\x04')
                return refuse(std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8), "SOCKS4 is not served");
            if (m_protocol == ClientProtocol::Unknown)
                return finish("not SOCKS5 or HTTP");
            m_stage = m_protocol == ClientProtocol::Socks5 ? Stage::Greeting : Stage::HttpHead;
        }
        switch (m_stage) {
        case Stage::Greeting:
            return onGreeting();
        case Stage::Auth:
            return onAuth();
        case Stage::Request:
            return onSocksRequest();
        case Stage::HttpHead:
            return onHttpHead();
        default:
            return;
        }
    }

    void consume(std::size_t n) { m_inbox.erase(0, n); }

    // Sends bytes to the client, then goes on with next (or closes when next is empty).
    void sendToClient(std::string bytes, std::function<void()> next)
    {
        m_outbox = std::move(bytes);
        asio::async_write(m_client, asio::buffer(m_outbox),
            [self = shared_from_this(), next = std::move(next)](const error_code& written, std::size_t) {
                if (self->m_stage == Stage::Closed)
                    return;
                if (written)
                    return self->finish("client gone");
                if (next)
                    next();
                else
                    self->finish(self->m_result);
            });
    }

    void refuse(std::string bytes, std::string result)
    {
        m_result = std::move(result);
        m_stage = Stage::Replying;
        sendToClient(std::move(bytes), nullptr);
    }

    bool authorised(const Credentials* given)
    {
        m_userOptions = given ? ParseUserOptions(given->user) : UserOptions {};
        if (!m_userOptions.valid)
            return false;
        const auto& auth = m_server.options.auth;
        if (!auth)
            return true;
        // Both compared whole whatever the first says, so the time tells nothing.
        const bool user = given && SameSecret(m_userOptions.user, auth->user);
        const bool password = given && SameSecret(given->password, auth->password);
        return user && password;
    }

    void onGreeting()
    {
        const auto parsed = ParseSocks5Greeting(m_inbox);
        if (parsed.state == ParseState::NeedMore)
            return readMore();
        if (parsed.state == ParseState::Error)
            return finish("bad SOCKS5 greeting");
        consume(parsed.consumed);
        // User and password are asked for whenever offered: the user name carries the session.
        std::uint8_t method = kMethodNone;
        if (parsed.message.userPass)
            method = kMethodUserPass;
        else if (parsed.message.noAuth && !m_server.options.auth)
            method = kMethodNoAuth;
        if (method == kMethodNone)
            return refuse(Socks5MethodReply(kMethodNone), "no acceptable method");
        m_stage = method == kMethodUserPass ? Stage::Auth : Stage::Request;
        sendToClient(Socks5MethodReply(method), [self = shared_from_this()] { self->continueParsing(); });
    }

    // After a reply the client may have sent the next message already.
    void continueParsing()
    {
        if (m_inbox.empty())
            readMore();
        else
            advance();
    }

    void onAuth()
    {
        const auto parsed = ParseSocks5Auth(m_inbox);
        if (parsed.state == ParseState::NeedMore)
            return readMore();
        if (parsed.state == ParseState::Error)
            return finish("bad SOCKS5 authentication");
        consume(parsed.consumed);
        if (!authorised(&parsed.message))
            return refuse(Socks5AuthReply(false), "authentication failed");
        m_stage = Stage::Request;
        sendToClient(Socks5AuthReply(true), [self = shared_from_this()] { self->continueParsing(); });
    }

    void onSocksRequest()
    {
        const auto parsed = ParseSocks5Request(m_inbox);
        if (parsed.state == ParseState::NeedMore)
            return readMore();
        if (parsed.state == ParseState::Error) {
            if (parsed.error == ParseError::BadVersion)
                return finish("bad SOCKS5 request");
            return refuse(Socks5Reply(ReplyForError(parsed.error)), "bad SOCKS5 request");
        }
        consume(parsed.consumed);
        m_target = parsed.message;
        if (!TargetAllowed(m_target.host, m_server.options.allowPrivate))
            return refuse(Socks5Reply(Socks5Code::NotAllowed), "target not allowed");
        connectUpstream();
    }

    void onHttpHead()
    {
        const auto parsed = ParseHttpRequest(m_inbox);
        if (parsed.state == ParseState::NeedMore)
            return readMore();
        if (parsed.state == ParseState::Error) {
            const int status = parsed.error == ParseError::HeaderTooLarge ? 431 : 400;
            return refuse(HttpAnswer(status, status == 431 ? "request header too large\n" : "bad request\n"),
                "bad HTTP request");
        }
        consume(parsed.consumed);
        m_http = parsed.message;
        const Credentials* given = m_http.credentials ? &*m_http.credentials : nullptr;
        if (m_http.badCredentials || !authorised(given)) {
            if (m_http.kind == HttpRequestKind::Local)
                return refuse(HttpAnswer(401, "authentication required\n", "WWW-Authenticate: Basic realm=\"norvane\"\r\n"),
                    "authentication failed");
            return refuse(HttpAnswer(407, "proxy authentication required\n",
                              "Proxy-Authenticate: Basic realm=\"norvane\"\r\n"),
                "authentication failed");
        }
        if (m_http.kind == HttpRequestKind::Local)
            return answerLocal();
        m_target = m_http.target;
        if (!TargetAllowed(m_target.host, m_server.options.allowPrivate))
            return refuse(HttpAnswer(403, "target not allowed\n"), "target not allowed");
        connectUpstream();
    }

    void answerLocal()
    {
        const std::string path = m_http.path.substr(0, m_http.path.find('?'));
        if (path != "/status")
            return refuse(HttpAnswer(404, "not a proxy request; GET /status for the endpoint's state\n"), "local 404");
        if (m_http.method != "GET")
            return refuse(HttpAnswer(405, "GET only\n", "Allow: GET\r\n"), "local 405");
        refuse(HttpAnswer(200, statusText(m_server) + "\n", {}, "application/json"), "status");
    }

    void connectUpstream()
    {
        m_stage = Stage::Connecting;
        // The tries' own limits bound this; the deadline is a backstop.
        armDeadline(m_server.options.connectTimeout * m_server.options.maxTries + std::chrono::seconds(1));
        m_pick.session = m_userOptions.session;
        m_pick.country = m_userOptions.country;
        tryNext();
    }

    void tryNext()
    {
        const auto pick = m_server.upstreams.pick(m_pick);
        if (!pick) {
            ++m_server.failures;
            if (m_tries == 0)
                return fail(TunnelOutcome {}, "no upstream in service", 503);
            return fail(m_last, "every try failed", 0);
        }
        ++m_tries;
        ++m_server.tries;
        m_current = *pick;
        m_pick.exclude.insert(pick->id);
        m_server.opener(m_server.io.get_executor(), pick->proxy, m_target.host, m_target.port,
            m_server.options.connectTimeout,
            [self = shared_from_this()](TunnelOutcome outcome, tcp::socket socket) {
                self->onTunnel(outcome, std::move(socket));
            });
    }

    void onTunnel(TunnelOutcome outcome, tcp::socket socket)
    {
        if (m_stage != Stage::Connecting) {
            error_code ignored;
            socket.close(ignored);
            return;
        }
        m_last = outcome;
        if (outcome.error != TunnelError::None) {
            const bool fault = IsUpstreamFault(outcome);
            m_server.upstreams.failed(m_current.id, fault);
            if (fault && m_tries < m_server.options.maxTries)
                return tryNext();
            ++m_server.failures;
            return fail(outcome, fault ? "every try failed" : "target refused", 0);
        }
        m_server.upstreams.succeeded(m_current.id, std::max(0, outcome.openMs), m_userOptions.session);
        ++m_server.tunnels;
        m_upstream = std::move(socket);
        m_early = std::move(outcome.early);
        error_code ec;
        m_upstream.set_option(tcp::no_delay(true), ec);
        m_upstream.non_blocking(true, ec);
        m_stage = Stage::Replying;
        m_result = "ok";
        if (m_protocol == ClientProtocol::Socks5)
            return sendToClient(Socks5Reply(Socks5Code::Succeeded), [self = shared_from_this()] { self->startRelay(); });
        if (m_http.kind == HttpRequestKind::Connect)
            return sendToClient("HTTP/1.1 200 Connection established\r\n\r\n",
                [self = shared_from_this()] { self->startRelay(); });
        // A forwarded request: its head, then what of its body has come, go to the target first.
        m_outbox = m_http.forwardHead + m_inbox;
        m_inbox.clear();
        sendAhead(true, m_outbox, [](Connection& self) { self.startRelay(); });
    }

    // Bytes held back (a forwarded head, what came behind a request, the target's early bytes)
    // go out before the relay takes that direction over; then next runs.
    template <typename Next>
    void sendAhead(bool up, const std::string& held, Next next)
    {
        (up ? m_up : m_down).bytes += held.size();
        count(up, held.size());
        asio::async_write(up ? m_upstream : m_client, asio::buffer(held),
            [self = shared_from_this(), up, next = std::move(next)](const error_code& written, std::size_t) {
                if (self->m_stage == Stage::Closed)
                    return;
                if (written)
                    return self->finish(up ? "upstream gone" : "client gone");
                next(*self);
            });
    }

    void fail(const TunnelOutcome& outcome, std::string result, int httpStatus)
    {
        Socks5Code code = Socks5Code::GeneralFailure;
        int status = httpStatus != 0 ? httpStatus : 502;
        if (httpStatus == 0) {
            switch (outcome.error) {
            case TunnelError::HostUnreachable:
                code = Socks5Code::HostUnreachable;
                break;
            case TunnelError::Refused:
                if (outcome.replyCode == 3 || outcome.replyCode == 4 || outcome.replyCode == 5)
                    code = static_cast<Socks5Code>(outcome.replyCode);
                else
                    code = IsUpstreamFault(outcome) ? Socks5Code::HostUnreachable : Socks5Code::ConnectionRefused;
                break;
            case TunnelError::TimedOut:
                code = Socks5Code::HostUnreachable;
                status = 504;
                break;
            default:
                // Every upstream tried failed: the target could not be reached through any. Out
                // of files here stays a failure of ours.
                if (IsUpstreamFault(outcome))
                    code = Socks5Code::HostUnreachable;
                break;
            }
        }
        if (m_protocol == ClientProtocol::Socks5)
            return refuse(Socks5Reply(code), std::move(result));
        // Made before result is moved: arguments are evaluated in no fixed order.
        std::string answer = HttpAnswer(status, result + "\n");
        refuse(std::move(answer), std::move(result));
    }

    void startRelay()
    {
        if (m_stage == Stage::Closed)
            return;
        m_stage = Stage::Relay;
        m_lastActivity = Clock::now();
        m_timer.cancel();
        onDeadline(); // arms the relay's limits
        m_up.from = &m_client;
        m_up.to = &m_upstream;
        m_down.from = &m_upstream;
        m_down.to = &m_client;
        if (!m_inbox.empty()) {
            // Bytes the client sent behind its request belong to the tunnel.
            m_outbox = std::move(m_inbox);
            m_inbox.clear();
            sendAhead(true, m_outbox, [](Connection& self) { self.transfer(self.m_up); });
        } else {
            transfer(m_up);
        }
        if (m_early.empty())
            return transfer(m_down);
        sendAhead(false, m_early, [](Connection& self) { self.transfer(self.m_down); });
    }

    void wait(Direction& d)
    {
        m_server.giveBuffer(std::move(d.buffer));
        d.from->async_wait(tcp::socket::wait_read, [self = shared_from_this(), &d](const error_code& ec) {
            if (self->m_stage == Stage::Closed)
                return;
            if (ec)
                return self->finish(&d == &self->m_up ? "client gone" : "upstream gone");
            self->transfer(d);
        });
    }

    // Reads what is there and writes it on; the next read waits for the write, so a slow reader
    // slows its sender instead of growing a buffer.
    void transfer(Direction& d)
    {
        if (!d.buffer)
            d.buffer = m_server.takeBuffer();
        error_code ec;
        const std::size_t n = d.from->read_some(asio::buffer(d.buffer->bytes), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            return wait(d);
        if (ec == asio::error::eof) {
            // Half-close: the other side learns the end and may still answer.
            m_server.giveBuffer(std::move(d.buffer));
            d.done = true;
            error_code ignored;
            d.to->shutdown(tcp::socket::shutdown_send, ignored);
            if (m_up.done && m_down.done)
                finish("ok");
            return;
        }
        if (ec)
            return finish(&d == &m_up ? "client gone" : "upstream gone");
        d.bytes += n;
        count(&d == &m_up, n);
        m_lastActivity = Clock::now();
        asio::async_write(*d.to, asio::buffer(d.buffer->bytes.data(), n),
            [self = shared_from_this(), &d](const error_code& written, std::size_t) {
                if (self->m_stage == Stage::Closed)
                    return;
                if (written)
                    return self->finish(&d == &self->m_up ? "upstream gone" : "client gone");
                self->m_lastActivity = Clock::now();
                self->transfer(d);
            });
    }

    // Live, so /status shows what a long tunnel has carried so far.
    void count(bool up, std::size_t n)
    {
        (up ? m_server.bytesUp : m_server.bytesDown) += n;
        m_server.upstreams.addBytes(m_current.id, up ? n : 0, up ? 0 : n);
    }

    void finish(const std::string& result)
    {
        if (m_stage == Stage::Closed)
            return;
        const bool relayed = m_stage == Stage::Relay;
        m_stage = Stage::Closed;
        error_code ignored;
        m_timer.cancel();
        m_client.close(ignored);
        m_upstream.close(ignored);
        m_server.giveBuffer(std::move(m_up.buffer));
        m_server.giveBuffer(std::move(m_down.buffer));
        if (m_protocol != ClientProtocol::Unknown || !m_inbox.empty())
            logLine(relayed || m_result.empty() ? result : m_result);
    }

    void logLine(const std::string& result) const
    {
        if (!m_server.log)
            return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_started).count();
        const char* protocol = m_protocol == ClientProtocol::Socks5 ? "socks5"
            : m_protocol == ClientProtocol::Http                    ? "http"
                                                                    : "unknown";
        const std::string target = m_target.host.empty() ? std::string("-") : FormatTarget(m_target);
        const std::string upstream = m_tries > 0 ? upstreamText(m_current.proxy) : std::string("-");
        // Never the user name or password: only the options a user name carried.
        if (m_server.options.jsonLog) {
            nlohmann::json line = { { "time", isoTime() }, { "client", m_peer }, { "protocol", protocol },
                { "target", target }, { "upstream", upstream }, { "tries", m_tries }, { "result", result },
                { "bytesUp", m_up.bytes }, { "bytesDown", m_down.bytes }, { "ms", ms } };
            if (!m_userOptions.session.empty())
                line["session"] = m_userOptions.session;
            if (!m_userOptions.country.empty())
                line["country"] = m_userOptions.country;
            m_server.log(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            return;
        }
        std::string text = isoTime() + ' ' + m_peer + ' ' + protocol + ' ' + target + " via " + upstream + ' '
            + result + ", " + std::to_string(m_tries) + (m_tries == 1 ? " try, " : " tries, ")
            + std::to_string(m_up.bytes) + " up, " + std::to_string(m_down.bytes) + " down, " + std::to_string(ms)
            + " ms";
        if (!m_userOptions.session.empty())
            text += ", session " + m_userOptions.session;
        if (!m_userOptions.country.empty())
            text += ", country " + m_userOptions.country;
        m_server.log(std::move(text));
    }

    Endpoint::Impl& m_server;
    tcp::socket m_client;
    tcp::socket m_upstream;
    asio::steady_timer m_timer;
    const Clock::time_point m_started;
    Clock::time_point m_lastActivity;
    Stage m_stage = Stage::Detect;
    ClientProtocol m_protocol = ClientProtocol::Unknown;
    std::string m_peer = "-";
    std::string m_inbox; // bytes from the client not yet parsed
    std::string m_outbox; // our reply, or the head for the target, while it is written
    std::string m_early; // the target's bytes that came with the upstream's answer
    std::string m_result; // what the log says of a refused connection
    HttpRequest m_http;
    UserOptions m_userOptions;
    Target m_target;
    PickRequest m_pick;
    Pick m_current;
    TunnelOutcome m_last;
    int m_tries = 0;
    Direction m_up, m_down;
};

} // namespace

void Endpoint::Impl::accept()
{
    acceptor.async_accept(io, [this](const error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Endpoint::Impl::onAccept(const error_code& ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted)
        return;
    if (ec) {
        // Out of file handles, most likely: say so once, and try again shortly rather than spin.
        if (ec != lastAcceptError && log)
            log("norvane-cli: cannot accept a connection: " + ec.message());
        lastAcceptError = ec;
        acceptRetry.expires_after(kAcceptRetry);
        acceptRetry.async_wait([this](const error_code& waited) {
            if (!waited)
                accept();
        });
        return;
    }
    lastAcceptError = {};
    ++accepted;
    if (clients.load() >= options.maxClients) {
        ++turnedAway;
        error_code ignored;
        socket.close(ignored);
    } else {
        std::make_shared<Connection>(*this, std::move(socket))->start();
    }
    accept();
}

void Endpoint::Impl::watchInterrupt()
{
    interruptPoll.expires_after(std::chrono::milliseconds(50));
    interruptPoll.async_wait([this](const error_code& ec) {
        if (ec)
            return;
        if (interrupt->requested())
            io.stop();
        else
            watchInterrupt();
    });
}

Endpoint::Endpoint(EndpointOptions options, UpstreamSet& upstreams, TunnelOpener opener, LogSink log)
    : m_impl(std::make_unique<Impl>(std::move(options), upstreams, std::move(opener), std::move(log)))
{
}

Endpoint::~Endpoint() = default;

common::Result<std::uint16_t> Endpoint::listen()
{
    auto& impl = *m_impl;
    const auto& o = impl.options;
    const std::string where = FormatTarget(Target { o.listenHost, o.listenPort });
    if (!IsLoopbackListen(o.listenHost) && !o.auth)
        return common::MakeError(common::ErrorCode::Refused,
            "listening on " + o.listenHost + ", which is not a loopback address, needs --auth USER:PASS",
            static_cast<std::int32_t>(proxy::ListenTrouble::NeedsAuth));
    error_code ec;
    tcp::resolver resolver(impl.io);
    const auto found = resolver.resolve(
        o.listenHost, std::to_string(o.listenPort), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty())
        return common::MakeError(common::ErrorCode::IoError,
            "cannot listen on " + where + ": " + (ec ? ec.message() : "no such address"),
            static_cast<std::int32_t>(proxy::ListenTrouble::NoAddress));
    const tcp::endpoint endpoint = found.begin()->endpoint();
    // A name may resolve elsewhere than it reads: the rule holds for the address itself.
    if (!IsLoopbackListen(endpoint.address().to_string()) && !o.auth)
        return common::MakeError(common::ErrorCode::Refused,
            "listening on " + endpoint.address().to_string() + ", which is not a loopback address, needs --auth USER:PASS",
            static_cast<std::int32_t>(proxy::ListenTrouble::NeedsAuth));
    return proxy::OpenListener(impl.acceptor, endpoint, where);
}

void Endpoint::stopOnInterrupt()
{
    m_impl->interrupt.emplace();
    m_impl->watchInterrupt();
}

void Endpoint::run()
{
    m_impl->accept();
    m_impl->io.run();
}

void Endpoint::stop()
{
    m_impl->io.stop();
}

EndpointStats Endpoint::stats() const
{
    const auto& i = *m_impl;
    return EndpointStats { i.clients.load(), i.accepted.load(), i.turnedAway.load(), i.tunnels.load(),
        i.failures.load(), i.tries.load(), i.bytesUp.load(), i.bytesDown.load() };
}

std::string Endpoint::statusJson() const
{
    return statusText(*m_impl);
}

} // namespace endpoint
