#include "proxy/Tunnel.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "proxy/HttpProxy.h"
#include "proxy/ProxyAddress.h"
#include "proxy/Socks.h"
#include "proxy/TransportErrors.h"

namespace proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct TunnelCancel::State
{
    virtual ~State() = default;
    virtual void stop() = 0;
    asio::any_io_executor executor;
};

void TunnelCancel::cancel() const
{
    if (auto state = m_state.lock())
        asio::post(state->executor, [state] { state->stop(); });
}

namespace {

// How often an attempt looks again at a name another attempt is looking up.
constexpr auto kNameWait = std::chrono::milliseconds(10);

// Names resolved so far, shared by every attempt in the process: a list that names one host for
// many proxies, or --kind auto's three tries, costs one lookup, and attempts that come while it
// runs wait for its answer. Entries age out, so a program that runs for days sees a name move; a
// full cache stores no more. A name that does not exist is remembered for a short while too.
class NameCache
{
public:
    enum class Look { Known, Unknown, Lead, Wait };

    static NameCache& instance()
    {
        static NameCache cache;
        return cache;
    }

    // Known (addresses set), Unknown (the name does not exist: why set), Wait (another attempt is
    // looking it up), or Lead: the caller looks it up and reports with store(), storeMissing()
    // or abandon().
    Look look(const std::string& key, std::vector<asio::ip::address>& addresses, std::string& why)
    {
        const std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        if (const auto found = m_names.find(key); found != m_names.end()) {
            if (now - found->second.stored <= (found->second.missing.empty() ? kLifetime : kMissingLifetime)) {
                addresses = found->second.addresses;
                why = found->second.missing;
                return why.empty() ? Look::Known : Look::Unknown;
            }
            m_names.erase(found);
        }
        // A lookup whose attempt vanished without a word (its loop ended) stops counting.
        if (const auto running = m_running.find(key); running != m_running.end() && now - running->second < kLongestLookup)
            return Look::Wait;
        m_running[key] = now;
        return Look::Lead;
    }

    // The addresses of a name found and still fresh.
    std::optional<std::vector<asio::ip::address>> find(const std::string& key)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_names.find(key);
        if (found == m_names.end() || !found->second.missing.empty() || Clock::now() - found->second.stored > kLifetime)
            return std::nullopt;
        return found->second.addresses;
    }

    void store(const std::string& key, const tcp::resolver::results_type& found)
    {
        std::vector<asio::ip::address> addresses;
        for (const auto& entry : found)
            addresses.push_back(entry.endpoint().address());
        put(key, Entry { std::move(addresses), {}, Clock::now() });
    }

    void storeMissing(const std::string& key, std::string why) { put(key, Entry { {}, std::move(why), Clock::now() }); }

    void abandon(const std::string& key)
    {
        const std::lock_guard lock(m_mutex);
        m_running.erase(key);
    }

private:
    static constexpr auto kLifetime = std::chrono::minutes(5);
    static constexpr auto kMissingLifetime = std::chrono::seconds(30);
    static constexpr auto kLongestLookup = std::chrono::seconds(30);
    static constexpr std::size_t kMaxNames = 10000;
    struct Entry
    {
        std::vector<asio::ip::address> addresses;
        std::string missing; // why the name has no address; empty for a found one
        Clock::time_point stored;
    };

    void put(const std::string& key, Entry entry)
    {
        const std::lock_guard lock(m_mutex);
        m_running.erase(key);
        if (m_names.size() >= kMaxNames && !m_names.contains(key))
            return;
        m_names[key] = std::move(entry);
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_names;
    std::unordered_map<std::string, Clock::time_point> m_running; // lookups in progress, by start
};

std::vector<tcp::endpoint> endpointsOf(const std::vector<asio::ip::address>& addresses, std::uint16_t port)
{
    std::vector<tcp::endpoint> endpoints;
    for (const auto& address : addresses)
        endpoints.emplace_back(address, port);
    return endpoints;
}

std::int32_t msSince(Clock::time_point start)
{
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// One attempt: resolve, connect, handshake. Each completion does one step and arms the next.
class Session final : public TunnelCancel::State, public std::enable_shared_from_this<Session>
{
public:
    enum class Stage { Resolve, Connect, ResolveTarget, Greeting, Auth, Request, Reply };

    Session(const asio::any_io_executor& loop, Upstream upstream, std::string targetHost,
        std::uint16_t targetPort, std::chrono::milliseconds timeout, TunnelHandler handler, bool handshake)
        : m_socket(loop)
        , m_resolver(loop)
        , m_timer(loop)
        , m_wait(loop)
        , m_upstream(std::move(upstream))
        , m_targetHost(std::move(targetHost))
        , m_targetPort(targetPort)
        , m_timeout(timeout)
        , m_handler(std::move(handler))
        , m_handshake(handshake)
    {
        executor = loop;
    }

    void start()
    {
        m_start = Clock::now();
        arm();
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(m_upstream.host, ec);
        if (!ec) {
            connect(std::vector<tcp::endpoint> { tcp::endpoint(address, m_upstream.port) });
            return;
        }
        m_stage = Stage::Resolve;
        // Through the loop in every case, as a lookup's answer comes: start() returns before any step runs.
        asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->resolveProxy(); });
    }

    void stop() override
    {
        if (m_finished)
            return;
        m_cancelled = true;
        closeAll();
    }

private:
    // The proxy's name: known, looked up here, or waited for while another attempt looks it up.
    void resolveProxy()
    {
        if (m_finished)
            return;
        if (m_cancelled || m_timedOut)
            return fail(TunnelError::Other, "ended before the connect"); // fail() names which
        NameCache& cache = NameCache::instance();
        std::vector<asio::ip::address> known;
        std::string why;
        switch (cache.look(m_upstream.host, known, why)) {
        case NameCache::Look::Known:
            return connect(endpointsOf(known, m_upstream.port));
        case NameCache::Look::Unknown:
            return fail(TunnelError::ConnectFailed, "cannot resolve " + peer() + "'s name: " + why);
        case NameCache::Look::Wait:
            m_wait.expires_after(kNameWait);
            m_wait.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->resolveProxy(); });
            return;
        case NameCache::Look::Lead:
            break;
        }
        m_resolver.async_resolve(m_upstream.host, std::to_string(m_upstream.port),
            [self = shared_from_this()](const boost::system::error_code& error, tcp::resolver::results_type found) {
                NameCache& names = NameCache::instance();
                if (error == asio::error::host_not_found)
                    names.storeMissing(self->m_upstream.host, error.message());
                else if (error)
                    names.abandon(self->m_upstream.host); // ours was cut short, or the failure may pass
                else
                    names.store(self->m_upstream.host, found);
                if (error)
                    return self->fail(TunnelError::ConnectFailed, "cannot resolve " + self->peer() + "'s name: " + error.message());
                self->connect(std::vector<tcp::endpoint>(found.begin(), found.end()));
            });
    }

    void arm()
    {
        m_timer.expires_after(m_timeout);
        m_timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || self->m_finished)
                return;
            self->m_timedOut = true;
            self->closeAll();
        });
    }

    void closeAll()
    {
        boost::system::error_code ignored;
        m_resolver.cancel();
        m_wait.cancel();
        m_socket.close(ignored);
    }

    // Without a handshake the peer is the target itself, no proxy: the words say which.
    std::string peer() const { return m_handshake ? "the proxy" : "the host"; }

    void connect(std::vector<tcp::endpoint> endpoints)
    {
        m_stage = Stage::Connect;
        if (endpoints.empty())
            return fail(TunnelError::ConnectFailed, peer() + "'s name has no address");
        asio::async_connect(m_socket, endpoints,
            [self = shared_from_this()](const boost::system::error_code& error, const tcp::endpoint&) {
                if (error)
                    return self->fail(ConnectErrorOf(error), "cannot connect to " + self->peer() + ": " + error.message());
                self->m_result.connectMs = msSince(self->m_start);
                self->connected();
            });
    }

    void connected()
    {
        if (!m_handshake)
            return succeed();
        arm();
        switch (m_upstream.kind) {
        case ProxyKind::Socks4:
            return socks4();
        case ProxyKind::Socks4a:
            return sendSocks4(BuildSocks4aConnect(m_targetHost, m_targetPort, m_upstream.user));
        case ProxyKind::Socks5:
            return socks5Greeting();
        case ProxyKind::Http:
            return httpConnect();
        }
    }

    void socks4()
    {
        if (const auto form = ClassifyHost(m_targetHost); form && *form == HostForm::Ipv6)
            return fail(TunnelError::Other, "SOCKS4 reaches IPv4 addresses only");
        boost::system::error_code ec;
        const auto address = asio::ip::make_address_v4(m_targetHost, ec);
        if (!ec)
            return sendSocks4(BuildSocks4Connect(networkOrder(address), m_targetPort, m_upstream.user));
        // SOCKS4 carries no names: ours resolves it.
        m_stage = Stage::ResolveTarget;
        const std::string key = "v4 " + m_targetHost;
        if (auto known = NameCache::instance().find(key); known && !known->empty())
            return sendSocks4(BuildSocks4Connect(networkOrder(known->front().to_v4()), m_targetPort, m_upstream.user));
        m_resolver.async_resolve(tcp::v4(), m_targetHost, std::to_string(m_targetPort),
            [self = shared_from_this(), key](const boost::system::error_code& error, tcp::resolver::results_type found) {
                if (error || found.empty())
                    return self->fail(TunnelError::HostUnreachable,
                        "cannot resolve the target's name: " + (error ? error.message() : std::string("no address")));
                NameCache::instance().store(key, found);
                const auto ip = found.begin()->endpoint().address().to_v4();
                self->sendSocks4(BuildSocks4Connect(networkOrder(ip), self->m_targetPort, self->m_upstream.user));
            });
    }

    static std::uint32_t networkOrder(const asio::ip::address_v4& address)
    {
        // The builders take the address as its bytes lie in memory, first octet first.
        const auto bytes = address.to_bytes();
        std::uint32_t value;
        std::memcpy(&value, bytes.data(), 4);
        return value;
    }

    void sendSocks4(std::optional<std::string> request)
    {
        if (!request)
            return fail(TunnelError::Other, "the user id or the target's name is too long for SOCKS4");
        m_stage = Stage::Request;
        send(std::move(*request), [this] {
            m_stage = Stage::Reply;
            readExact(ParseSocks4Reply, [this](const ReplyParse&) { succeed(); });
        });
    }

    void socks5Greeting()
    {
        m_stage = Stage::Greeting;
        const bool offer = !m_upstream.user.empty();
        send(BuildSocks5Greeting(offer), [this, offer] {
            readExact([offer](std::string_view bytes) { return ParseSocks5Method(bytes, offer); },
                [this](const ReplyParse& method) {
                    if (method.code == 0x02)
                        return socks5Auth();
                    socks5Request();
                });
        });
    }

    void socks5Auth()
    {
        m_stage = Stage::Auth;
        auto auth = BuildSocks5Auth(m_upstream.user, m_upstream.password);
        if (!auth)
            return fail(TunnelError::Other, "the credentials do not fit SOCKS5's 255 bytes, or one is empty");
        send(std::move(*auth), [this] { readExact(ParseSocks5AuthReply, [this](const ReplyParse&) { socks5Request(); }); });
    }

    void socks5Request()
    {
        m_stage = Stage::Request;
        auto request = BuildSocks5Connect(m_targetHost, m_targetPort);
        if (!request)
            return fail(TunnelError::Other, "the target's name does not fit SOCKS5");
        send(std::move(*request), [this] {
            m_stage = Stage::Reply;
            readExact(ParseSocks5Reply, [this](const ReplyParse&) { succeed(); });
        });
    }

    void httpConnect()
    {
        m_stage = Stage::Request;
        send(BuildHttpConnect(m_targetHost, m_targetPort, m_upstream.user, m_upstream.password), [this] {
            m_stage = Stage::Reply;
            readHead();
        });
    }

    template <typename Next>
    void send(std::string bytes, Next next)
    {
        m_out = std::move(bytes);
        asio::async_write(m_socket, asio::buffer(m_out),
            [self = shared_from_this(), next](const boost::system::error_code& error, std::size_t) {
                if (error)
                    return self->fail(TunnelError::Other, "the proxy closed while we sent: " + error.message());
                next();
            });
    }

    // Reads exactly what the parser asks for, so not a byte of the tunnel is taken.
    template <typename Parser, typename Next>
    void readExact(Parser parser, Next next)
    {
        const ReplyParse parse = parser(std::string_view(m_in));
        if (parse.status == ParseStatus::Bad)
            return fail(TunnelError::BadReply, "the proxy's answer is not of its protocol");
        if (parse.status == ParseStatus::Done) {
            m_result.replyCode = parse.code;
            m_in.clear();
            if (parse.error != TunnelError::None)
                return fail(parse.error, "the proxy said no");
            return next(parse);
        }
        const std::size_t have = m_in.size();
        m_in.resize(parse.need);
        asio::async_read(m_socket, asio::buffer(m_in.data() + have, parse.need - have),
            [self = shared_from_this(), parser, next, have](const boost::system::error_code& error, std::size_t n) {
                self->m_in.resize(have + n);
                if (error)
                    return self->cutShort(parser(std::string_view(self->m_in)), error);
                self->readExact(parser, next);
            });
    }

    void readHead()
    {
        const std::size_t have = m_in.size();
        m_in.resize(have + 2048);
        m_socket.async_read_some(asio::buffer(m_in.data() + have, 2048),
            [self = shared_from_this(), have](const boost::system::error_code& error, std::size_t n) {
                self->m_in.resize(have + n);
                const ReplyParse parse = ParseHttpHead(self->m_in);
                if (parse.code >= 0)
                    self->m_result.replyCode = parse.code;
                if (parse.status == ParseStatus::Bad)
                    return self->fail(TunnelError::BadReply, "the answer to CONNECT is not HTTP");
                if (parse.status == ParseStatus::Done) {
                    const TunnelError verdict = ConnectVerdict(parse.code, !self->m_upstream.user.empty());
                    if (verdict != TunnelError::None)
                        return self->fail(verdict, "CONNECT answered " + std::to_string(parse.code));
                    self->m_result.early = self->m_in.substr(parse.need);
                    return self->succeed();
                }
                if (error)
                    return self->cutShort(parse, error);
                self->readHead();
            });
    }

    // The proxy closed (or failed) before its message was whole: a verdict it gave still counts.
    void cutShort(const ReplyParse& parse, const boost::system::error_code& error)
    {
        if (parse.code >= 0)
            m_result.replyCode = parse.code;
        if (parse.code >= 0 && parse.error != TunnelError::None)
            return fail(parse.error, "the proxy said no and closed");
        if (m_in.empty())
            return fail(TunnelError::Other, "the proxy closed without a word: " + error.message());
        fail(TunnelError::BadReply, "the proxy's answer was cut short: " + error.message());
    }

    void succeed()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.cancel();
        m_result.error = TunnelError::None;
        m_result.openMs = msSince(m_start);
        auto handler = std::move(m_handler);
        handler(std::move(m_result), std::move(m_socket));
    }

    void fail(TunnelError error, std::string detail)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.cancel();
        if (m_cancelled) {
            error = TunnelError::Cancelled;
            detail = "cancelled";
        } else if (m_timedOut) {
            error = TunnelError::TimedOut;
            detail = std::string("timed out in ") + stageName();
        }
        closeAll();
        m_result.error = error;
        m_result.detail = std::move(detail);
        auto handler = std::move(m_handler);
        handler(std::move(m_result), tcp::socket(executor));
    }

    const char* stageName() const
    {
        switch (m_stage) {
        case Stage::Resolve:
            return "resolving the proxy's name";
        case Stage::Connect:
            return "the connect";
        case Stage::ResolveTarget:
            return "resolving the target's name";
        case Stage::Greeting:
            return "the greeting";
        case Stage::Auth:
            return "the password exchange";
        case Stage::Request:
            return "the request";
        case Stage::Reply:
            return "waiting for the proxy's reply";
        }
        return "";
    }

    tcp::socket m_socket;
    tcp::resolver m_resolver;
    asio::steady_timer m_timer;
    asio::steady_timer m_wait; // between looks at a name another attempt is looking up
    Upstream m_upstream;
    std::string m_targetHost;
    std::uint16_t m_targetPort;
    std::chrono::milliseconds m_timeout;
    TunnelHandler m_handler;
    bool m_handshake;
    Stage m_stage = Stage::Connect;
    Clock::time_point m_start;
    bool m_finished = false;
    bool m_timedOut = false;
    bool m_cancelled = false;
    std::string m_in;
    std::string m_out;
    TunnelResult m_result;
};

} // namespace

TunnelCancel AsyncOpenTunnel(const asio::any_io_executor& executor, const Upstream& upstream,
    const std::string& targetHost, std::uint16_t targetPort, std::chrono::milliseconds timeout, TunnelHandler handler)
{
    auto session = std::make_shared<Session>(executor, upstream, targetHost, targetPort, timeout, std::move(handler), true);
    session->start();
    return TunnelCancel(session);
}

TunnelCancel AsyncConnect(const asio::any_io_executor& executor, const std::string& host, std::uint16_t port,
    std::chrono::milliseconds timeout, TunnelHandler handler)
{
    Upstream direct;
    direct.host = host;
    direct.port = port;
    auto session = std::make_shared<Session>(executor, std::move(direct), host, port, timeout, std::move(handler), false);
    session->start();
    return TunnelCancel(session);
}

} // namespace proxy
