// A proxy of our own on Asio that plays a script: read so many bytes (or a head), answer with
// given bytes, then close, hold the connection, or stream without end. For what no real server
// does (cut, long, foreign or missing replies). Portable, so it runs under wine too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace testing_support {

struct ScriptStep
{
    static constexpr std::size_t kHead = static_cast<std::size_t>(-1); // up to a blank line
    std::size_t expect = 0; // bytes to read before answering
    std::string reply;
};

struct Script
{
    std::vector<ScriptStep> steps;
    enum class End { Close, Hold, Endless } end = End::Close;
    std::string endless = std::string(4096, 'x'); // Endless: written again and again
};

class ScriptedProxy
{
public:
    ScriptedProxy(boost::asio::io_context& io, Script script)
        : m_acceptor(io, { boost::asio::ip::make_address("127.0.0.1"), 0 })
        , m_script(std::make_shared<const Script>(std::move(script)))
    {
        accept();
    }

    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    // What the client sent, every connection's bytes appended.
    const std::string& received() const { return *m_received; }

private:
    struct Session : std::enable_shared_from_this<Session>
    {
        Session(boost::asio::ip::tcp::socket s, std::shared_ptr<const Script> sc, std::shared_ptr<std::string> log)
            : socket(std::move(s))
            , owned(std::move(sc))
            , script(*owned)
            , received(std::move(log))
        {
        }

        void step(std::size_t i)
        {
            auto self = shared_from_this();
            if (i == script.steps.size())
                return end();
            const ScriptStep& s = script.steps[i];
            const auto answer = [self, i](const boost::system::error_code& error, std::size_t n) {
                if (error)
                    return;
                self->received->append(self->in.substr(0, n));
                self->in.erase(0, n);
                boost::asio::async_write(self->socket, boost::asio::buffer(self->script.steps[i].reply),
                    [self, i](const boost::system::error_code& e, std::size_t) {
                        if (!e)
                            self->step(i + 1);
                    });
            };
            if (s.expect == ScriptStep::kHead)
                boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(in), "\r\n\r\n", answer);
            else if (s.expect > 0)
                boost::asio::async_read(socket, boost::asio::dynamic_buffer(in), boost::asio::transfer_exactly(s.expect - std::min(s.expect, in.size())),
                    [self, answer, want = s.expect](const boost::system::error_code& e, std::size_t) { answer(e, want); });
            else
                answer({}, 0);
        }

        void end()
        {
            auto self = shared_from_this();
            switch (script.end) {
            case Script::End::Close:
                socket.close();
                return;
            case Script::End::Hold:
                sink.resize(4096);
                socket.async_read_some(boost::asio::buffer(sink), [self](const boost::system::error_code& e, std::size_t) {
                    if (!e)
                        self->end();
                });
                return;
            case Script::End::Endless:
                boost::asio::async_write(socket, boost::asio::buffer(script.endless),
                    [self](const boost::system::error_code& e, std::size_t) {
                        if (!e)
                            self->end();
                    });
                return;
            }
        }

        boost::asio::ip::tcp::socket socket;
        std::shared_ptr<const Script> owned;
        const Script& script;
        std::shared_ptr<std::string> received;
        std::string in;
        std::string sink;
    };

    void accept()
    {
        m_acceptor.async_accept([this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
            if (error)
                return;
            std::make_shared<Session>(std::move(socket), m_script, m_received)->step(0);
            accept();
        });
    }

    boost::asio::ip::tcp::acceptor m_acceptor;
    std::shared_ptr<const Script> m_script;
    std::shared_ptr<std::string> m_received = std::make_shared<std::string>();
};

} // namespace testing_support
