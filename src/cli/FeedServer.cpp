#include "cli/FeedServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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

// What every loop shares: the caps above all, so that one address's count is one count however its
// connections are spread over the loops.
struct Shared
{
    Shared(const FeedHolder& servedFeed, AccessLog& accessLog, FeedServerOptions serverOptions)
        : feed(servedFeed)
        , log(accessLog)
        , options(std::move(serverOptions))
    {
    }

    // A place for a connection from address, or false when it would pass a cap.
    bool take(const asio::ip::address& address)
    {
        const std::lock_guard lock(mutex);
        if (active.load(std::memory_order_relaxed) >= options.maxConnections)
            return false;
        std::size_t& count = perClient[address];
        if (count >= options.maxPerClient)
            return false; // never 0 here: the cap is at least 1
        ++count;
        active.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    void give(const asio::ip::address& address)
    {
        const std::lock_guard lock(mutex);
        if (const auto it = perClient.find(address); it != perClient.end() && --it->second == 0)
            perClient.erase(it);
        active.fetch_sub(1, std::memory_order_relaxed);
    }

    const FeedHolder& feed;
    AccessLog& log;
    const FeedServerOptions options;
    std::atomic<std::size_t> active { 0 };
    std::mutex mutex;
    std::unordered_map<asio::ip::address, std::size_t, AddressHash> perClient;
};

class Session;

// One event loop and the connections it holds; all but shared belongs to its thread.
struct Loop
{
    explicit Loop(Shared& all)
        : shared(all)
    {
    }

    void start();
    void waitAccept();
    void acceptSome();
    Loop& nextOne();
    void handOver(tcp::socket socket, Loop& target);
    void admit(tcp::socket socket);
    void sweepLater();
    void lane();

    Shared& shared;
    DateCache date;
    // Sessions still pending in the loop when it is torn down leave this: declared before it.
    std::list<Session*> sessions;
    // Where this loop's listener sends what it accepts: itself when each loop has its own listener,
    // else every loop in turn.
    std::vector<Loop*> targets;
    std::size_t nextTarget = 0;
    Clock::time_point nextLane;
    bool inLane = false;
    bool acceptWaiting = false;
    bool acceptPaused = false; // refused by the system: waiting a moment
    asio::io_context io { 1 };
    tcp::acceptor acceptor { io }; // open on the loops that listen
    asio::steady_timer acceptRetry { io };
    asio::steady_timer sweep { io };
    // Ctrl-C, SIGTERM or a console's close (Windows has no signals for the latter two): a flag
    // that the first loop looks at every so often.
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
    // The address's place under the caps is taken already; the session gives it back.
    Session(Loop& loop, tcp::socket socket, asio::ip::address address)
        : m_loop(loop)
        , m_socket(std::move(socket))
        , m_address(address)
        , m_in(kBufferLimit)
    {
        m_where = m_loop.sessions.insert(m_loop.sessions.end(), this);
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
        m_loop.sessions.erase(m_where);
        m_loop.shared.give(m_address);
    }

    void start()
    {
        m_deadline = Clock::now() + m_loop.shared.options.readTimeout;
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
                    m_deadline = Clock::now() + m_loop.shared.options.readTimeout;
                }
                std::optional<ServeAnswer> answer;
                const auto bytes = m_in.data();
                const auto& options = m_loop.shared.options;
                // The judge's answer is signed right here: a hand-off to another thread and back
                // costs more than the signature once the machine is busy.
                const ServeContext context { &m_loop.shared.feed, m_peer, m_loop.date.now(),
                    options.routes ? &options.routes : nullptr, options.judgeKey };
                m_in.consume(m_reader.put(
                    std::string_view(static_cast<const char*>(bytes.data()), bytes.size()), context, answer));
                if (answer) {
                    if (!send(std::move(*answer)))
                        return;
                    if (++answers == kAnswersPerTurn) {
                        asio::post(m_loop.io, [self = shared_from_this()] {
                            self->m_loop.lane();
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
            self->m_loop.lane();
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
        m_loop.shared.log.line(line);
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
            self->m_loop.lane();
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
            m_deadline = Clock::now() + m_loop.shared.options.readTimeout;
        } else {
            m_phase = Phase::Idle;
            m_deadline = Clock::now() + m_loop.shared.options.idleTimeout;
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

    Loop& m_loop;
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

void Loop::start()
{
    acceptSome();
    sweepLater();
}

void Loop::waitAccept()
{
    if (acceptWaiting)
        return;
    acceptWaiting = true;
    Loop& target = nextOne();
    acceptor.async_accept(target.io, [this, &target](const error_code& ec, tcp::socket socket) {
        acceptWaiting = false;
        if (ec == asio::error::operation_aborted)
            return;
        if (!ec)
            handOver(std::move(socket), target);
        acceptSome();
        lane();
    });
}

Loop& Loop::nextOne()
{
    Loop& target = *targets[nextTarget];
    nextTarget = (nextTarget + 1) % targets.size();
    return target;
}

// Under load, from whatever handler runs, at most every kLaneInterval: the connections queued.
void Loop::lane()
{
    const auto now = Clock::now();
    if (inLane || now < nextLane)
        return;
    inLane = true;
    nextLane = now + kLaneInterval;
    acceptSome();
    inLane = false;
}

void Loop::acceptSome()
{
    if (acceptPaused || !acceptor.is_open())
        return;
    for (int i = 0; i < kAcceptBatch; ++i) {
        Loop& target = nextOne();
        error_code ec;
        // Made on the target's loop from the start: a socket cannot move between loops later.
        tcp::socket socket = acceptor.accept(target.io, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            waitAccept();
            return;
        }
        if (ec == asio::error::connection_aborted)
            continue; // gone before it was taken
        if (ec) {
            // Out of file handles, most likely: say so once, and try again shortly rather than spin.
            if (ec != lastAcceptError)
                shared.log.line("norvane-cli: cannot accept a connection: " + ec.message());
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
        handOver(std::move(socket), target);
    }
    asio::post(io, [this] { acceptSome(); });
}

void Loop::handOver(tcp::socket socket, Loop& target)
{
    if (&target == this) {
        admit(std::move(socket));
        return;
    }
    asio::post(target.io, [&target, socket = std::move(socket)]() mutable { target.admit(std::move(socket)); });
}

void Loop::admit(tcp::socket socket)
{
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec)
        return; // gone already; the socket closes with it
    asio::ip::address address = remote.address();
    if (const auto v4 = ipv4Of(address))
        address = *v4;
    if (!shared.take(address))
        return;
    std::make_shared<Session>(*this, std::move(socket), address)->start();
}

void Loop::sweepLater()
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

#ifdef __linux__
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
#endif

} // namespace

std::size_t DefaultServeThreads()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxServeThreads);
}

struct FeedServer::Impl
{
    Impl(const FeedHolder& feed, AccessLog& log, FeedServerOptions options)
        : shared(feed, log, std::move(options))
    {
        const std::size_t count = std::clamp<std::size_t>(
            shared.options.threads == 0 ? DefaultServeThreads() : shared.options.threads, 1, kMaxServeThreads);
        for (std::size_t i = 0; i < count; ++i)
            loops.push_back(std::make_unique<Loop>(shared));
    }

    Loop& first() { return *loops.front(); }

    // One listener on the first loop for all of them.
    common::Result<std::uint16_t> listenOnce(const tcp::endpoint& endpoint, const std::string& where)
    {
        auto port = proxy::OpenListener(first().acceptor, endpoint, where, true);
        if (port)
            for (auto& loop : loops)
                first().targets.push_back(loop.get());
        return port;
    }

#ifdef __linux__
    // A listener per loop on one port, the system spreading the connections. First a plain one
    // alone, so that a port another program listens on is refused as ever rather than shared.
    common::Result<std::uint16_t> listenEach(tcp::endpoint endpoint, const std::string& where)
    {
        {
            tcp::acceptor probe(first().io);
            const auto port = proxy::OpenListener(probe, endpoint, where);
            if (!port)
                return port;
            endpoint.port(*port);
        }
        for (auto& loop : loops) {
            auto& acceptor = loop->acceptor;
            error_code ec;
            acceptor.open(endpoint.protocol(), ec);
            if (!ec)
                acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
            if (!ec)
                acceptor.set_option(ReusePort(true), ec);
            if (!ec)
                acceptor.bind(endpoint, ec);
            if (!ec)
                acceptor.listen(asio::socket_base::max_listen_connections, ec);
            if (!ec)
                acceptor.non_blocking(true, ec);
            if (ec) {
                for (auto& opened : loops) {
                    error_code ignored;
                    opened->acceptor.close(ignored);
                    opened->targets.clear();
                }
                return common::MakeError(common::ErrorCode::IoError, "cannot listen on " + where + ": " + ec.message());
            }
            loop->targets = { loop.get() };
        }
        return endpoint.port();
    }
#endif

    Shared shared;
    // Each loop's connections end with it; shared outlives them all.
    std::vector<std::unique_ptr<Loop>> loops;
};

FeedServer::FeedServer(const FeedHolder& feed, AccessLog& log, FeedServerOptions options)
    : m_impl(std::make_unique<Impl>(feed, log, std::move(options)))
{
}

FeedServer::~FeedServer() = default;

common::Result<std::uint16_t> FeedServer::listen()
{
    auto& impl = *m_impl;
    const auto& options = impl.shared.options;
    const std::string where = options.bind + ":" + std::to_string(options.port);
    error_code ec;
    tcp::resolver resolver(impl.first().io);
    const auto found = resolver.resolve(options.bind, std::to_string(options.port),
        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty())
        return common::MakeError(common::ErrorCode::IoError,
            "cannot listen on " + where + ": " + (ec ? ec.message() : "no such address"));
    const tcp::endpoint endpoint = found.begin()->endpoint();
#ifdef __linux__
    if (impl.loops.size() > 1 && !options.oneListener)
        return impl.listenEach(endpoint, where);
#endif
    return impl.listenOnce(endpoint, where);
}

void FeedServer::stopOnInterrupt()
{
    m_impl->first().interrupt.emplace();
    watchInterrupt();
}

void FeedServer::watchInterrupt()
{
    auto& loop = m_impl->first();
    loop.interruptPoll.expires_after(std::chrono::milliseconds(50));
    loop.interruptPoll.async_wait([this](const error_code& ec) {
        if (ec)
            return;
        if (m_impl->first().interrupt->requested())
            stop();
        else
            watchInterrupt();
    });
}

void FeedServer::run()
{
    auto& loops = m_impl->loops;
    std::vector<std::thread> threads;
    threads.reserve(loops.size() - 1);
    for (std::size_t i = 1; i < loops.size(); ++i)
        threads.emplace_back([&loop = *loops[i]] {
            loop.start();
            loop.io.run();
        });
    m_impl->first().start();
    m_impl->first().io.run();
    // The first loop ends on stop() or an interrupt: the others with it.
    stop();
    for (auto& thread : threads)
        thread.join();
}

void FeedServer::stop()
{
    for (auto& loop : m_impl->loops)
        loop->io.stop();
}

std::size_t FeedServer::connections() const
{
    return m_impl->shared.active.load();
}

} // namespace cli
