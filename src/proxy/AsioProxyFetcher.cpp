#include "proxy/AsioProxyFetcher.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "common/Ipv4.h"
#include "proxy/HttpProxy.h"
#include "proxy/ProxyAddress.h"
#include "proxy/Tunnel.h"

namespace proxy {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using platform::FetchError;
using platform::ProxyFetchOptions;
using platform::ProxyFetchRequest;
using platform::ProxyFetchResult;
using platform::ProxyScheme;

constexpr std::size_t kMaxHead = 16384;

FetchError fromTunnel(TunnelError error)
{
    switch (error) {
    case TunnelError::None:
        return FetchError::None;
    case TunnelError::ConnectFailed:
        return FetchError::ConnectFailed;
    case TunnelError::Refused:
        return FetchError::ProxyRefused;
    case TunnelError::HostUnreachable:
        return FetchError::HostUnreachable;
    case TunnelError::NeedsPassword:
        return FetchError::ProxyAuth;
    case TunnelError::WrongPassword:
        return FetchError::WrongPassword;
    case TunnelError::BadReply:
        return FetchError::BadReply;
    case TunnelError::TimedOut:
        return FetchError::TimedOut;
    case TunnelError::Cancelled:
        return FetchError::Cancelled;
    case TunnelError::NoSocket:
        return FetchError::NoSocket;
    case TunnelError::ConnectionRefused:
        return FetchError::ConnectionRefused;
    case TunnelError::Other:
        return FetchError::Other;
    }
    return FetchError::Other;
}

std::int32_t msSince(Clock::time_point start)
{
    return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class AsioProxyFetcher;

// One GET: the way to the host (tunnel or connect), the request, the answer.
class Transfer : public std::enable_shared_from_this<Transfer>
{
public:
    Transfer(AsioProxyFetcher& owner, asio::io_context& io, const ProxyFetchRequest& request,
        const ProxyFetchOptions& options, HttpUrl url)
        : m_owner(owner)
        , m_socket(io)
        , m_deadline(io)
        , m_request(request)
        , m_options(options)
        , m_url(std::move(url))
        , m_buffer(kMaxHead + 65536)
    {
        m_result.tag = request.tag;
        m_parser.header_limit(kMaxHead);
        // Cut by hand, so the bytes before the cut are kept.
        m_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    void start();
    void cancel();

private:
    void opened(TunnelResult tunnel, tcp::socket socket);
    void readBody();
    void finish(FetchError error, std::string detail);
    // Plain proxied GET: the proxy speaks HTTP itself.
    bool proxied() const { return m_request.scheme == ProxyScheme::Http && !m_request.tunnel; }

    AsioProxyFetcher& m_owner;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    ProxyFetchRequest m_request;
    ProxyFetchOptions m_options;
    HttpUrl m_url;
    TunnelCancel m_tunnel;
    Clock::time_point m_start;
    std::string m_out;
    boost::beast::flat_buffer m_buffer;
    http::response_parser<http::buffer_body> m_parser;
    char m_chunk[8192];
    ProxyFetchResult m_result;
    bool m_done = false;
    bool m_timedOut = false;
};

class AsioProxyFetcher final : public platform::ProxyFetcher
{
public:
    void start(const ProxyFetchRequest& request, const ProxyFetchOptions& options) override
    {
        // A connect alone needs no URL, unless it goes straight to the URL's host.
        const bool urlNeeded = !request.connectOnly || request.scheme == ProxyScheme::Direct;
        const auto url = urlNeeded ? ParseHttpUrl(request.url) : std::optional<HttpUrl>(HttpUrl {});
        if (!url) {
            ProxyFetchResult result;
            result.tag = request.tag;
            result.detail = "not an http URL: " + request.url.substr(0, 200);
            m_finished.push_back(std::move(result));
            return;
        }
        const std::uint64_t key = m_nextKey++;
        auto transfer = std::make_shared<Transfer>(*this, m_io, request, options, *url);
        m_running.emplace(key, transfer);
        m_keys.emplace(transfer.get(), key);
        transfer->start();
    }

    std::vector<ProxyFetchResult> poll(std::chrono::milliseconds maxWait) override
    {
        const auto deadline = Clock::now() + std::max(maxWait, std::chrono::milliseconds(0));
        while (m_finished.empty() && !m_running.empty()) {
            if (m_io.stopped())
                m_io.restart();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                m_io.poll();
                break;
            }
            m_io.run_one_for(left);
        }
        // Handlers ready now are cheap; take their results in the same call.
        if (!m_running.empty()) {
            if (m_io.stopped())
                m_io.restart();
            m_io.poll();
        }
        std::vector<ProxyFetchResult> results = std::move(m_finished);
        m_finished.clear();
        return results;
    }

    void cancelAll() override
    {
        auto running = std::move(m_running);
        m_running.clear();
        m_keys.clear();
        for (auto& [key, transfer] : running)
            transfer->cancel();
        // What the cancelled transfers still have pending ends now, with nothing to report.
        if (m_io.stopped())
            m_io.restart();
        m_io.poll();
    }

    std::size_t active() const override { return m_running.size() + m_finished.size(); }

    // A transfer's end; after cancelAll() it is no longer known and reports nothing.
    void ended(Transfer* transfer, ProxyFetchResult result)
    {
        const auto key = m_keys.find(transfer);
        if (key == m_keys.end())
            return;
        m_finished.push_back(std::move(result));
        m_running.erase(key->second);
        m_keys.erase(key);
    }
    void cancelled(std::uint64_t tag)
    {
        ProxyFetchResult result;
        result.tag = tag;
        result.error = FetchError::Cancelled;
        result.detail = "cancelled";
        m_finished.push_back(std::move(result));
    }

    ~AsioProxyFetcher() override
    {
        for (auto& [key, transfer] : m_running)
            transfer->cancel();
        m_running.clear();
        m_keys.clear();
    }

private:
    asio::io_context m_io { 1 };
    std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> m_running;
    std::unordered_map<const Transfer*, std::uint64_t> m_keys;
    std::vector<ProxyFetchResult> m_finished;
    std::uint64_t m_nextKey = 1;
};

void Transfer::start()
{
    m_start = Clock::now();
    m_deadline.expires_after(m_options.totalTimeout);
    m_deadline.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error || self->m_done)
            return;
        self->m_timedOut = true;
        self->m_tunnel.cancel();
        boost::system::error_code ignored;
        self->m_socket.close(ignored);
    });
    const auto handler = [self = shared_from_this()](TunnelResult tunnel, tcp::socket socket) {
        self->opened(std::move(tunnel), std::move(socket));
    };
    const auto executor = m_socket.get_executor();
    const std::string proxyHost = m_request.proxyHost.empty() ? common::FormatDotted(m_request.proxyIp) : m_request.proxyHost;
    if (m_request.connectOnly && m_request.scheme != ProxyScheme::Direct) {
        m_tunnel = AsyncConnect(executor, proxyHost, m_request.proxyPort, m_options.connectTimeout, handler);
        return;
    }
    switch (m_request.scheme) {
    case ProxyScheme::Direct:
        m_tunnel = AsyncConnect(executor, m_url.host, m_url.port, m_options.connectTimeout, handler);
        return;
    case ProxyScheme::Http:
        if (!m_request.tunnel) {
            m_tunnel = AsyncConnect(executor, proxyHost, m_request.proxyPort, m_options.connectTimeout, handler);
            return;
        }
        break;
    case ProxyScheme::Socks5:
    case ProxyScheme::Socks4:
    case ProxyScheme::Socks4a:
        break;
    }
    Upstream upstream;
    upstream.kind = m_request.scheme == ProxyScheme::Http ? ProxyKind::Http
        : m_request.scheme == ProxyScheme::Socks4          ? ProxyKind::Socks4
        : m_request.scheme == ProxyScheme::Socks4a         ? ProxyKind::Socks4a
                                                           : ProxyKind::Socks5;
    upstream.host = proxyHost;
    upstream.port = m_request.proxyPort;
    upstream.user = m_request.user;
    upstream.password = m_request.password;
    m_tunnel = AsyncOpenTunnel(executor, upstream, m_url.host, m_url.port, m_options.connectTimeout, handler);
}

void Transfer::cancel()
{
    if (m_done)
        return;
    m_done = true;
    m_owner.cancelled(m_request.tag);
    m_tunnel.cancel();
    m_deadline.cancel();
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

void Transfer::opened(TunnelResult tunnel, tcp::socket socket)
{
    if (m_done)
        return;
    m_result.proxyReply = tunnel.replyCode;
    m_result.tcpMs = tunnel.connectMs;
    if (tunnel.error != TunnelError::None)
        return finish(m_timedOut ? FetchError::TimedOut : fromTunnel(tunnel.error), std::move(tunnel.detail));
    m_result.connectMs = tunnel.openMs;
    if (m_request.connectOnly)
        return finish(FetchError::None, {});
    m_socket = std::move(socket);
    if (!tunnel.early.empty()) {
        const std::size_t n = std::min(tunnel.early.size(), m_buffer.max_size());
        m_buffer.commit(asio::buffer_copy(m_buffer.prepare(n), asio::buffer(tunnel.early.data(), n)));
    }
    // The request carries credentials only for a plain proxied GET, where the proxy reads them.
    m_out = BuildHttpGet(m_url, proxied(), m_request.user, m_request.password);
    asio::async_write(m_socket, asio::buffer(m_out), [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
        if (self->m_done)
            return;
        if (error)
            return self->finish(self->m_timedOut ? FetchError::TimedOut : FetchError::Other, "the request could not be sent: " + error.message());
        http::async_read_header(self->m_socket, self->m_buffer, self->m_parser,
            [self](const boost::system::error_code& e, std::size_t) {
                if (self->m_done)
                    return;
                if (e) {
                    if (self->m_timedOut)
                        return self->finish(FetchError::TimedOut, "timed out waiting for the answer");
                    // Nothing at all is "no answer"; bytes that are no HTTP answer are "not a proxy".
                    const bool silent = e == http::error::end_of_stream || e == asio::error::eof
                        || e == asio::error::connection_reset;
                    return self->finish(silent && self->m_buffer.size() == 0 ? FetchError::Other : FetchError::BadReply,
                        "no HTTP answer: " + e.message());
                }
                self->m_result.firstByteMs = msSince(self->m_start);
                self->m_result.httpStatus = static_cast<long>(self->m_parser.get().result_int());
                self->readBody();
            });
    });
}

void Transfer::readBody()
{
    if (m_parser.is_done())
        return finish(FetchError::None, {});
    m_parser.get().body().data = m_chunk;
    m_parser.get().body().size = sizeof m_chunk;
    http::async_read(m_socket, m_buffer, m_parser, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
        if (self->m_done)
            return;
        const std::size_t got = sizeof self->m_chunk - self->m_parser.get().body().size;
        const std::size_t room = self->m_options.maxBodyBytes - self->m_result.body.size();
        self->m_result.body.append(self->m_chunk, std::min(got, room));
        if (got > room) {
            self->m_result.truncated = true;
            return self->finish(FetchError::None, {});
        }
        if (error == http::error::need_buffer)
            error = {};
        if (error) {
            if (self->m_timedOut)
                return self->finish(FetchError::TimedOut, "timed out in the body");
            return self->finish(FetchError::Other, "the answer's body broke off: " + error.message());
        }
        self->readBody();
    });
}

void Transfer::finish(FetchError error, std::string detail)
{
    if (m_done)
        return;
    m_done = true;
    m_deadline.cancel();
    boost::system::error_code ignored;
    m_socket.close(ignored);
    m_result.error = error;
    m_result.detail = std::move(detail);
    // An HTTP proxy that wants credentials answers a plain GET with 407 (tinyproxy: 401).
    if (error == FetchError::None && proxied() && (m_result.httpStatus == 407 || (m_result.httpStatus == 401 && !m_request.user.empty())))
        m_result.error = m_request.user.empty() ? FetchError::ProxyAuth : FetchError::WrongPassword;
    // The credentials, and the request that carried them, are done with.
    WipeSecret(m_request.password);
    WipeSecret(m_out);
    m_owner.ended(this, std::move(m_result));
}

} // namespace

std::unique_ptr<platform::ProxyFetcher> MakeProxyFetcher()
{
    return std::make_unique<AsioProxyFetcher>();
}

} // namespace proxy
