#include "pool/SourceFetchers.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <filesystem>

#include "common/Url.h"
#include "common/File.h"

namespace pool {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using common::ErrorCode;
using common::MakeError;

struct HttpUrl
{
    std::string host;
    std::string port = "80";
    std::string target = "/";
};

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::optional<HttpUrl> parseHttpUrl(std::string_view url)
{
    if (!startsWithNoCase(url, "http://"))
        return std::nullopt;
    url.remove_prefix(7);
    const auto slash = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, slash);
    HttpUrl parsed;
    if (slash != std::string_view::npos) {
        std::string_view rest = url.substr(slash);
        rest = rest.substr(0, rest.find('#'));
        parsed.target = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
    }
    if (authority.find('@') != std::string_view::npos || authority.empty())
        return std::nullopt;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        parsed.host = std::string(authority.substr(1, close - 1));
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority.front() == ':')
            parsed.port = std::string(authority.substr(1));
        else if (!authority.empty())
            return std::nullopt;
    } else {
        const auto colon = authority.rfind(':');
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            parsed.port = std::string(authority.substr(colon + 1));
    }
    if (parsed.host.empty() || parsed.port.empty()
        || parsed.port.find_first_not_of("0123456789") != std::string::npos || parsed.port.size() > 5)
        return std::nullopt;
    return parsed;
}

class Fetchers final : public SourceFetcher
{
public:
    Fetchers(std::shared_ptr<platform::HttpClient> https, SourceFetchOptions options)
        : m_https(std::move(https))
        , m_options(options)
    {
    }

    common::Result<FetchAnswer> fetch(const FetchRequest& request) override
    {
        const std::string& where = request.location;
        if (startsWithNoCase(where, "http://"))
            return fetchHttp(request, where, m_options.maxRedirects);
        if (startsWithNoCase(where, "https://"))
            return fetchHttps(request, where);
        return fetchFile(request);
    }

private:
    common::Result<FetchAnswer> fetchFile(const FetchRequest& request)
    {
        std::error_code ec;
        const auto time = std::filesystem::last_write_time(request.location, ec);
        const auto size = ec ? 0 : std::filesystem::file_size(request.location, ec);
        const std::string stamp = ec ? std::string()
                                     : "file:" + std::to_string(time.time_since_epoch().count()) + ':'
                + std::to_string(size);
        FetchAnswer answer;
        if (!stamp.empty() && stamp == request.etag) {
            answer.notModified = true;
            answer.etag = stamp;
            return answer;
        }
        auto bytes = common::ReadWholeFile(request.location, request.maxBytes);
        if (!bytes)
            return bytes.error();
        answer.body = std::move(*bytes);
        answer.etag = stamp;
        return answer;
    }

    common::Result<FetchAnswer> fetchHttps(const FetchRequest& request, const std::string& url)
    {
        if (!m_https)
            return MakeError(ErrorCode::InvalidArgument, common::ShownUrl(url) + ": https sources need the HTTP client");
        platform::HttpOptions options;
        options.connectTimeout = m_options.connectTimeout;
        options.totalTimeLimit = m_options.totalTimeout;
        options.maxBodyBytes = request.maxBytes;
        options.maxRedirects = m_options.maxRedirects;
        options.stop = request.stop;
        auto response = m_https->fetch(url, options);
        if (!response)
            return MakeError(ErrorCode::Network, response.error().message);
        if (response->status != 200)
            return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": HTTP " + std::to_string(response->status));
        FetchAnswer answer;
        answer.body = std::move(response->body);
        return answer;
    }

    common::Result<FetchAnswer> fetchHttp(const FetchRequest& request, const std::string& url, int redirectsLeft)
    {
        const auto parsed = parseHttpUrl(url);
        if (!parsed)
            return MakeError(ErrorCode::InvalidArgument, common::ShownUrl(url) + ": not an http URL we can fetch");
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        beast::tcp_stream stream(io);
        beast::flat_buffer buffer;
        http::request<http::empty_body> req(http::verb::get, parsed->target, 11);
        req.set(http::field::host, parsed->port == "80" ? parsed->host : parsed->host + ':' + parsed->port);
        req.set(http::field::user_agent, "Norvane");
        req.set(http::field::connection, "close");
        if (!request.etag.empty())
            req.set(http::field::if_none_match, request.etag);
        if (!request.lastModified.empty())
            req.set(http::field::if_modified_since, request.lastModified);
        http::response_parser<http::vector_body<std::uint8_t>> parser;
        parser.body_limit(request.maxBytes);
        parser.header_limit(64 * 1024);

        beast::error_code failure;
        std::string stage = "connect";
        bool done = false;
        const auto finish = [&](beast::error_code ec) {
            failure = ec;
            done = true;
        };
        stream.expires_after(m_options.connectTimeout);
        resolver.async_resolve(parsed->host, parsed->port, [&](beast::error_code ec, asio::ip::tcp::resolver::results_type results) {
            if (ec)
                return finish(ec);
            stream.async_connect(results, [&](beast::error_code connected, const asio::ip::tcp::endpoint&) {
                if (connected)
                    return finish(connected);
                stage = "request";
                stream.expires_after(m_options.totalTimeout);
                http::async_write(stream, req, [&](beast::error_code written, std::size_t) {
                    if (written)
                        return finish(written);
                    stage = "answer";
                    // The announced length is judged before any of the body is read.
                    http::async_read_header(stream, buffer, parser, [&](beast::error_code header, std::size_t) {
                        if (header)
                            return finish(header);
                        if (parser.content_length() && *parser.content_length() > request.maxBytes)
                            return finish(http::error::body_limit);
                        http::async_read(
                            stream, buffer, parser, [&](beast::error_code read, std::size_t) { finish(read); });
                    });
                });
            });
        });
        while (!done) {
            if (request.stop.stop_requested()) {
                stream.cancel();
                resolver.cancel();
                io.run_for(std::chrono::milliseconds(100));
                return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": cancelled");
            }
            io.run_for(std::chrono::milliseconds(100));
            if (io.stopped() && !done)
                break;
        }
        if (!done || failure) {
            std::string why = !done ? "no answer" : failure.message();
            if (failure == beast::error::timeout)
                why = "timed out";
            else if (failure == http::error::body_limit)
                why = "larger than " + std::to_string(request.maxBytes) + " bytes";
            return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": " + stage + " failed: " + why);
        }
        auto& res = parser.get();
        if (res.body().size() > request.maxBytes)
            return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": larger than " + std::to_string(request.maxBytes) + " bytes");
        const unsigned status = res.result_int();
        if (status == 304) {
            FetchAnswer answer;
            answer.notModified = true;
            answer.etag = request.etag;
            answer.lastModified = request.lastModified;
            return answer;
        }
        if (status >= 300 && status < 400 && res.count(http::field::location) != 0) {
            if (redirectsLeft <= 0)
                return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": too many redirects");
            std::string next(res[http::field::location]);
            if (!next.empty() && next[0] == '/')
                next = "http://" + std::string(req[http::field::host]) + next;
            if (startsWithNoCase(next, "https://"))
                return fetchHttps(request, next);
            return fetchHttp(request, next, redirectsLeft - 1);
        }
        if (status != 200)
            return MakeError(ErrorCode::Network, common::ShownUrl(url) + ": HTTP " + std::to_string(status));
        FetchAnswer answer;
        answer.body = std::move(res.body());
        answer.etag = std::string(res[http::field::etag]);
        answer.lastModified = std::string(res[http::field::last_modified]);
        return answer;
    }

    std::shared_ptr<platform::HttpClient> m_https;
    SourceFetchOptions m_options;
};

} // namespace

std::unique_ptr<SourceFetcher> MakeSourceFetcher(std::shared_ptr<platform::HttpClient> https, SourceFetchOptions options)
{
    return std::make_unique<Fetchers>(std::move(https), options);
}

} // namespace pool
