#include "cli/FeedServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "cli/AccessLog.h"
#include "cli/HttpDate.h"
#include "cli/ServedFeed.h"
#include "platform/Interrupt.h"
#include "proxy/Listener.h"

namespace cli {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// Room for one request's header and some pipelined bytes behind it.
constexpr std::size_t kBufferLimit = 64 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// A client that does not take the answer in this long is dropped.
constexpr std::chrono::seconds kWriteTimeout { 60 };
// After an error answer the rest of the request is read and dropped for a while, so that closing
// with unread bytes does not reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTime { 2 };
constexpr std::size_t kLingerBytes = 256 * 1024;
// How long to wait before accepting again when the system refuses (out of file handles).
constexpr std::chrono::milliseconds kAcceptRetry { 100 };
// How often the deadlines are looked at: one timer for all, not one per connection and step.
constexpr std::chrono::milliseconds kSweepInterval { 100 };
// Connections taken at one wake-up: the whole queue as a rule, so a crowd of busy connections does
// not leave new ones waiting in it; past this many the others get their turn first.
constexpr int kAcceptBatch = 512;
// Under load the loop's turn comes round to the listener only after every busy connection has had
// its own. So at most this often, from whatever handler runs, queued connections are taken, and
// each new one's first request, when it is in, is answered right there.
constexpr std::chrono::milliseconds kLaneInterval { 1 };
// Pipelined answers one connection gets before the others get their turn.
constexpr int kAnswersPerTurn = 16;

// The IPv4 address a peer came from, also when a dual-stack socket shows it IPv4-mapped.
std::optional<asio::ip::address_v4> ipv4Of(const asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_v4();
    if (address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return std::nullopt;
}

struct AddressHash
{
    std::size_t operator()(const asio::ip::address& address) const
    {
        if (address.is_v4())
            return std::hash<std::uint32_t>()(address.to_v4().to_uint());
        const auto bytes = address.to_v6().to_bytes();
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

// The Date header's value, formatted once a second.
class DateCache
{
public:
    std::string_view now()
    {
        const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        if (second != m_second) {
            m_second = second;
            m_text = FormatHttpDate(second);
        }
        return m_text;
    }

private:
    HttpTime m_second {};
    std::string m_text;
};

class Session;

// What the server's sessions share; all but the count belongs to the loop's thread.
struct ServerCore
{
    ServerCore(const FeedHolder& servedFeed, AccessLog& accessLog, FeedServerOptions serverOptions)
        : feed(servedFeed)
        , log(accessLog)
        , options(std::move(serverOptions))
    {
    }

    void waitAccept();
    void acceptSome();
    void admit(tcp::socket socket);
    void sweepLater();
    void lane();

    const FeedHolder& feed;
    AccessLog& log;
    const FeedServerOptions options;
    DateCache date;
    // Sessions still pending in the loop when it is torn down leave these: declared before it.
    std::atomic<std::size_t> active { 0 };
    std::unordered_map<asio::ip::address, std::size_t, AddressHash> perClient;
    std::list<Session*> sessions;
    Clock::time_point nextLane;
    bool inLane = false;
    bool acceptWaiting = false;
    bool acceptPaused = false; // refused by the system: waiting a moment
    asio::io_context io { 1 };
    // Declared after the loop, so they end first: a signature still under way posts into a loop
    // that is still there.
    asio::thread_pool signers { std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u) };
    tcp::acceptor acceptor { io };
    asio::steady_timer acceptRetry { io };
    asio::steady_timer sweep { io };
    // Ctrl-C, SIGTERM or a console's close (Windows has no signals for the latter two): a flag
    // that the loop looks at every so often.
    std::optional<platform::InterruptWatch> interrupt;
    asio::steady_timer interruptPoll { io };
    error_code lastAcceptError;
};

// One connection: read requests, answer them in turn, while the client keeps it alive. A read or a
// write is tried at once and only waited for when the socket has nothing or takes nothing, so a
// request that is in is answered within the turn it was read in.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(ServerCore& server, tcp::socket socket, asio::ip::address address)
        : m_server(server)
        , m_socket(std::move(socket))
        , m_address(address)
        , m_in(kBufferLimit)
    {
        ++m_server.active;
        ++m_server.perClient[m_address];
        m_where = m_server.sessions.insert(m_server.sessions.end(), this);
        if (const auto v4 = ipv4Of(m_address)) {
            m_peer = v4->to_string();
            m_remote = *m_peer;
        } else {
            m_remote = m_address.to_string();
        }
        error_code ec;
        m_socket.non_blocking(true, ec);
        m_socket.set_option(tcp::no_delay(true), ec);
    }

    ~Session()
    {
        m_server.sessions.erase(m_where);
        if (const auto it = m_server.perClient.find(m_address); it != m_server.perClient.end() && --it->second == 0)
            m_server.perClient.erase(it);
        --m_server.active;
    }

    void start()
    {
        m_deadline = Clock::now() + m_server.options.readTimeout;
        pump();
    }

    // The sweep's look: a session past its deadline ends.
    void expireIfDue(Clock::time_point now)
    {
        if (m_phase != Phase::Closed && now >= m_deadline)
            close();
    }

private:
    enum class Phase {
        Request, // a request's header is under way: the read limit runs
        Idle, // between requests: the idle limit runs
        Signing, // the judge's answer is being signed on another thread
        Writing, // an answer waits for the client to take it
        Lingering, // after an error answer: reading and dropping until the client is done
        Closed,
    };

    // Answers what is in, reads what there is, until the socket has to be waited for.
    void pump()
    {
        for (int answers = 0; m_phase == Phase::Request || m_phase == Phase::Idle;) {
            if (m_in.size() > 0) {
                if (m_phase == Phase::Idle) {
                    m_phase = Phase::Request;
                    m_deadline = Clock::now() + m_server.options.readTimeout;
                }
                std::optional<ServeAnswer> answer;
                const auto bytes = m_in.data();
                const ServeContext context { &m_server.feed, m_peer, m_server.date.now(),
                    m_server.options.routes ? &m_server.options.routes : nullptr, m_server.options.judgeKey, true };
                m_in.consume(m_reader.put(
                    std::string_view(static_cast<const char*>(bytes.data()), bytes.size()), context, answer));
                if (answer && answer->signLater) {
                    signElsewhere(std::move(*answer));
                    return;
                }
                if (answer) {
                    if (!send(std::move(*answer)))
                        return;
                    if (++answers == kAnswersPerTurn) {
                        asio::post(m_server.io, [self = shared_from_this()] {
                            self->m_server.lane();
                            self->pump();
                        });
                        return;
                    }
                    continue;
                }
            }
            if (m_in.size() >= kBufferLimit) {
                close(); // cannot happen within the parser's limits; never spin on it
                return;
            }
            const auto space = m_in.prepare(std::min(kReadChunk, kBufferLimit - m_in.size()));
            error_code ec;
            const std::size_t n = m_socket.read_some(space, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                readLater(space);
                return;
            }
            if (ec) {
                close(); // gone, or ended before a whole request
                return;
            }
            m_in.commit(n);
        }
    }

    // Signatures go to the signers' threads, so the loop answers others meanwhile and the judge
    // signs on as many cores as there are signers; the answer goes out, in turn, when signed.
    void signElsewhere(ServeAnswer answer)
    {
        m_phase = Phase::Signing;
        m_deadline = Clock::time_point::max();
        asio::post(m_server.signers, [self = shared_from_this(), answer = std::move(answer)]() mutable {
            bool signedOk = false;
            std::string body = SignedJudgeBody(*answer.payload, *self->m_server.options.judgeKey, signedOk);
            auto& io = self->m_server.io; // before self moves into the handler
            asio::post(io,
                [self = std::move(self), answer = std::move(answer), body = std::move(body), signedOk]() mutable {
                    if (self->m_phase != Phase::Signing)
                        return;
                    FinishSigned(answer, std::move(body), signedOk, self->m_server.date.now());
                    self->m_phase = Phase::Request;
                    if (self->send(std::move(answer)))
                        self->pump();
                });
        });
    }

    // The socket had nothing: the read goes on when it has.
    void readLater(asio::mutable_buffer space)
    {
        m_socket.async_read_some(space, [self = shared_from_this()](const error_code& ec, std::size_t n) {
            if (self->m_phase == Phase::Closed)
                return;
            if (ec) {
                self->close();
                return;
            }
            self->m_in.commit(n);
            self->m_server.lane();
            if (self->m_phase == Phase::Lingering)
                self->drain();
            else
                self->pump();
        });
    }

    // Logs and sends an answer; true when it went out whole and the connection goes on.
    bool send(ServeAnswer answer)
    {
        std::string line;
        line.reserve(m_remote.size() + answer.path.size() + 40);
        line.append(m_remote).append(" ").append(answer.method).append(" ").append(answer.path);
        line.append(" ").append(std::to_string(answer.status)).append(" ").append(std::to_string(answer.body.size()));
        m_server.log.line(line);
        m_out = std::move(answer);
        const std::array<asio::const_buffer, 2> buffers { asio::buffer(m_out->head), asio::buffer(m_out->body) };
        error_code ec;
        std::size_t sent = m_socket.write_some(buffers, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            sent = 0;
        } else if (ec) {
            close();
            return false;
        }
        if (sent < asio::buffer_size(buffers)) {
            writeLater(sent);
            return false;
        }
        return answered();
    }

    // The client takes the answer slowly: the rest goes when it can.
    void writeLater(std::size_t sent)
    {
        m_phase = Phase::Writing;
        m_deadline = Clock::now() + kWriteTimeout;
        std::array<asio::const_buffer, 2> buffers { asio::buffer(m_out->head), asio::buffer(m_out->body) };
        for (auto& buffer : buffers) {
            const std::size_t skip = std::min(sent, buffer.size());
            buffer += skip;
            sent -= skip;
        }
        asio::async_write(m_socket, buffers, [self = shared_from_this()](const error_code& ec, std::size_t) {
            if (self->m_phase == Phase::Closed)
                return;
            if (ec) {
                self->close();
                return;
            }
            self->m_server.lane();
            if (self->answered())
                self->pump();
        });
    }

    // After an answer went out whole: the next request, or the end. True when the connection goes on.
    bool answered()
    {
        const bool keepAlive = m_out->keepAlive;
        const bool linger = m_out->linger;
        m_out.reset();
        if (!keepAlive) {
            if (linger)
                startLinger();
            else
                close();
            return false;
        }
        m_reader.next();
        if (m_in.size() > 0) {
            m_phase = Phase::Request;
            m_deadline = Clock::now() + m_server.options.readTimeout;
        } else {
            m_phase = Phase::Idle;
            m_deadline = Clock::now() + m_server.options.idleTimeout;
        }
        return true;
    }

    void startLinger()
    {
        error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_phase = Phase::Lingering;
        m_deadline = Clock::now() + kLingerTime;
        m_drainBudget = kLingerBytes;
        m_in.clear();
        drain();
    }

    void drain()
    {
        const std::size_t got = m_in.size();
        m_in.clear();
        if (got >= m_drainBudget) {
            close();
            return;
        }
        m_drainBudget -= got;
        readLater(m_in.prepare(kReadChunk));
    }

    void close()
    {
        if (m_phase == Phase::Closed)
            return;
        m_phase = Phase::Closed;
        error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_socket.close(ignored);
    }

    ServerCore& m_server;
    tcp::socket m_socket;
    const asio::ip::address m_address;
    std::list<Session*>::iterator m_where;
    std::optional<std::string> m_peer; // dotted IPv4, for the judge
    std::string m_remote; // for the log
    beast::flat_buffer m_in;
    RequestReader m_reader;
    std::optional<ServeAnswer> m_out;
    std::size_t m_drainBudget = 0;
    Phase m_phase = Phase::Request;
    Clock::time_point m_deadline;
};

void ServerCore::waitAccept()
{
    if (acceptWaiting)
        return;
    acceptWaiting = true;
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
        acceptWaiting = false;
        if (ec == asio::error::operation_aborted)
            return;
        if (!ec)
            admit(std::move(socket));
        acceptSome();
        lane();
    });
}

// Under load, from whatever handler runs, at most every kLaneInterval: the connections queued.
void ServerCore::lane()
{
    const auto now = Clock::now();
    if (inLane || now < nextLane)
        return;
    inLane = true;
    nextLane = now + kLaneInterval;
    acceptSome();
    inLane = false;
}

void ServerCore::acceptSome()
{
    if (acceptPaused)
        return;
    for (int i = 0; i < kAcceptBatch; ++i) {
        error_code ec;
        tcp::socket socket = acceptor.accept(ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            waitAccept();
            return;
        }
        if (ec == asio::error::connection_aborted)
            continue; // gone before it was taken
        if (ec) {
            // Out of file handles, most likely: say so once, and try again shortly rather than spin.
            if (ec != lastAcceptError)
                log.line("norvane-cli: cannot accept a connection: " + ec.message());
            lastAcceptError = ec;
            acceptPaused = true;
            acceptRetry.expires_after(kAcceptRetry);
            acceptRetry.async_wait([this](const error_code& waited) {
                if (waited)
                    return;
                acceptPaused = false;
                acceptSome();
            });
            return;
        }
        lastAcceptError = {};
        admit(std::move(socket));
    }
    asio::post(io, [this] { acceptSome(); });
}

void ServerCore::admit(tcp::socket socket)
{
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec)
        return; // gone already; the socket closes with it
    asio::ip::address address = remote.address();
    if (const auto v4 = ipv4Of(address))
        address = *v4;
    if (active.load() >= options.maxConnections)
        return;
    if (const auto it = perClient.find(address); it != perClient.end() && it->second >= options.maxPerClient)
        return;
    std::make_shared<Session>(*this, std::move(socket), address)->start();
}

void ServerCore::sweepLater()
{
    sweep.expires_after(kSweepInterval);
    sweep.async_wait([this](const error_code& ec) {
        if (ec)
            return;
        // Closing only cancels a session's wait; none goes away while the list is walked.
        const auto now = Clock::now();
        for (Session* session : sessions)
            session->expireIfDue(now);
        sweepLater();
    });
}

} // namespace

struct FeedServer::Impl : ServerCore
{
    using ServerCore::ServerCore;
};

FeedServer::FeedServer(const FeedHolder& feed, AccessLog& log, FeedServerOptions options)
    : m_impl(std::make_unique<Impl>(feed, log, std::move(options)))
{
}

FeedServer::~FeedServer() = default;

common::Result<std::uint16_t> FeedServer::listen()
{
    auto& impl = *m_impl;
    const std::string where = impl.options.bind + ":" + std::to_string(impl.options.port);
    error_code ec;
    tcp::resolver resolver(impl.io);
    const auto found = resolver.resolve(impl.options.bind, std::to_string(impl.options.port),
        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty())
        return common::MakeError(common::ErrorCode::IoError,
            "cannot listen on " + where + ": " + (ec ? ec.message() : "no such address"));
    const tcp::endpoint endpoint = found.begin()->endpoint();
    return proxy::OpenListener(impl.acceptor, endpoint, where, true);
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
    impl.interruptPoll.async_wait([this](const error_code& ec) {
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
    m_impl->acceptSome();
    m_impl->sweepLater();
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
