// A raw HTTP/1.1 client for poking a server on loopback: it sends exactly the bytes it is given,
// from a loopback address of its choice, and waits for answers with a time limit.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace testing_support {

class HttpTestClient
{
public:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    // Connects to 127.0.0.1:port, from the address from when given. False on failure.
    bool connect(std::uint16_t port, const std::string& from = {})
    {
        namespace asio = boost::asio;
        using tcp = asio::ip::tcp;
        boost::beast::error_code ec;
        auto& socket = m_stream.socket();
        socket.open(tcp::v4(), ec);
        if (!ec && !from.empty())
            socket.bind(tcp::endpoint(asio::ip::make_address_v4(from), 0), ec);
        if (!ec)
            socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
        return !ec;
    }

    bool send(const std::string& bytes)
    {
        boost::beast::error_code ec;
        boost::asio::write(m_stream.socket(), boost::asio::buffer(bytes), ec);
        return !ec;
    }

    // The next answer, or nothing when the connection ends or the limit passes first. An answer to
    // HEAD has a header alone.
    std::optional<Response> receive(std::chrono::milliseconds limit = std::chrono::seconds(10), bool toHead = false)
    {
        boost::beast::http::response_parser<boost::beast::http::string_body> parser;
        parser.body_limit(64 << 20);
        parser.skip(toHead);
        boost::beast::error_code result = boost::asio::error::would_block;
        m_stream.expires_after(limit);
        boost::beast::http::async_read(
            m_stream, m_buffer, parser, [&](const boost::beast::error_code& ec, std::size_t) { result = ec; });
        runUntilDone();
        if (result)
            return std::nullopt;
        return parser.release();
    }

    // One request, its answer.
    std::optional<Response> exchange(const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (!send(request))
            return std::nullopt;
        return receive(limit);
    }

    // True when the peer ends the connection within limit without sending a byte more.
    bool closedWithin(std::chrono::milliseconds limit)
    {
        char byte = 0;
        boost::beast::error_code result = boost::asio::error::would_block;
        std::size_t got = 0;
        m_stream.expires_after(limit);
        m_stream.async_read_some(boost::asio::buffer(&byte, 1), [&](const boost::beast::error_code& ec, std::size_t n) {
            result = ec;
            got = n;
        });
        runUntilDone();
        return got == 0 && (result == boost::asio::error::eof || result == boost::asio::error::connection_reset);
    }

    void close()
    {
        boost::beast::error_code ignored;
        m_stream.socket().close(ignored);
    }

private:
    void runUntilDone()
    {
        m_io.restart();
        m_io.run();
    }

    boost::asio::io_context m_io;
    boost::beast::tcp_stream m_stream { m_io };
    boost::beast::flat_buffer m_buffer;
};

// A GET of path with the usual headers of a plain client.
inline std::string GetRequest(const std::string& path, const std::string& extraHeaders = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

} // namespace testing_support
