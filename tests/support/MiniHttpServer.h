// For the Windows build, where Debian has no cpp-httplib: the part of its server API the tests use
// (Get with a path pattern, the request's target, headers and matches, and the response's status,
// content, redirect and content providers), served over Winsock, one thread per connection, with
// keep-alive. Only the tests' requests are understood: GET, a header and no body.
#pragma once

#include "support/Sockets.h"

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {

struct Request
{
    std::string method;
    std::string path; // the target without its query
    std::string target;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::smatch matches; // into path

    std::string get_header_value(std::string name) const
    {
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class DataSink
{
public:
    std::function<bool(const char*, std::size_t)> write;
    std::function<void()> done;
};

struct Response
{
    int status = 200;
    std::string body;
    std::string contentType;
    std::string location;
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    std::function<bool(std::size_t, DataSink&)> chunked;
    std::function<bool(std::size_t, std::size_t, DataSink&)> provider;
    std::size_t providerLength = 0;

    void set_content(std::string content, const char* type)
    {
        body = std::move(content);
        contentType = type;
    }
    void set_header(const std::string& name, const std::string& value) { extraHeaders.emplace_back(name, value); }
    void set_redirect(const std::string& url)
    {
        status = 302;
        location = url;
    }
    void set_chunked_content_provider(const char* type, std::function<bool(std::size_t, DataSink&)> p)
    {
        contentType = type;
        chunked = std::move(p);
    }
    void set_content_provider(
        std::size_t length, const char* type, std::function<bool(std::size_t, std::size_t, DataSink&)> p)
    {
        contentType = type;
        providerLength = length;
        provider = std::move(p);
    }
};

class Server
{
public:
    using Handler = std::function<void(const Request&, Response&)>;

    ~Server()
    {
        stop();
        if (m_listen != testing_support::kInvalidSocket)
            testing_support::CloseSocket(m_listen);
    }

    void Get(const std::string& pattern, Handler handler) { m_routes.emplace_back(std::regex(pattern), handler); }

    int bind_to_any_port(const std::string& host)
    {
        using namespace testing_support;
        m_listen = OpenTcpSocket();
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        socklen_t length = sizeof addr;
        if (m_listen == kInvalidSocket || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), length) != 0
            || ::listen(m_listen, SOMAXCONN) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return -1;
        return ntohs(addr.sin_port);
    }

    bool listen_after_bind()
    {
        m_running = true;
        // Neither a close nor a shutdown of the listener wakes accept() under wine: look at the
        // stop flag every 50 ms instead.
        while (!m_stopping) {
            if (testing_support::PollOne(m_listen, POLLIN, 50) <= 0)
                continue;
            const testing_support::NativeSocket client = ::accept(m_listen, nullptr, nullptr);
            if (client == testing_support::kInvalidSocket)
                continue;
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                testing_support::CloseSocket(client);
                break;
            }
            m_threads.emplace_back([this, client] { serve(client); });
        }
        m_running = false;
        return true;
    }

    bool is_running() const { return m_running; }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping || m_listen == testing_support::kInvalidSocket)
                return;
            m_stopping = true;
        }
        for (;;) {
            std::thread thread;
            {
                std::lock_guard lock(m_mutex);
                if (m_threads.empty())
                    break;
                thread = std::move(m_threads.back());
                m_threads.pop_back();
            }
            thread.join();
        }
    }

private:
    void serve(testing_support::NativeSocket client)
    {
        std::string pending;
        for (;;) {
            Request request;
            if (!readRequest(client, pending, request) || !answer(client, request))
                break;
        }
        testing_support::CloseSocket(client);
    }

    bool readRequest(testing_support::NativeSocket client, std::string& pending, Request& request)
    {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            // A kept-alive client may send nothing more; the stop flag ends the wait.
            if (m_stopping)
                return false;
            if (testing_support::PollOne(client, POLLIN, 50) <= 0)
                continue;
            char buf[4096];
            const int n = static_cast<int>(::recv(client, buf, sizeof buf, 0));
            if (n <= 0 || pending.size() > 65536)
                return false;
            pending.append(buf, static_cast<std::size_t>(n));
        }
        const std::string head = pending.substr(0, end);
        pending.erase(0, end + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const auto sp1 = line.find(' ');
        const auto sp2 = line.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos)
            return false;
        request.method = line.substr(0, sp1);
        request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        request.path = request.target.substr(0, request.target.find('?'));
        while (lineEnd != std::string::npos) {
            const std::size_t next = head.find("\r\n", lineEnd + 2);
            const std::string header = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            lineEnd = next;
            const auto colon = header.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = header.substr(0, colon);
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers.emplace(name, header.substr(header.find_first_not_of(' ', colon + 1)));
        }
        return true;
    }

    // False when the connection must end.
    bool answer(testing_support::NativeSocket client, Request& request)
    {
        Response response;
        bool routed = false;
        if (request.method == "GET")
            for (const auto& [pattern, handler] : m_routes)
                if (std::regex_match(request.path, request.matches, pattern)) {
                    handler(request, response);
                    routed = true;
                    break;
                }
        if (!routed)
            response.status = 404;
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\n";
        if (!response.contentType.empty())
            head += "Content-Type: " + response.contentType + "\r\n";
        if (!response.location.empty())
            head += "Location: " + response.location + "\r\n";
        for (const auto& [name, value] : response.extraHeaders)
            head += name + ": " + value + "\r\n";
        const auto send = [client](const char* data, std::size_t size) {
            return testing_support::SendAll(client, data, size);
        };
        if (response.chunked) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            if (!send(head.data(), head.size()))
                return false;
            bool finished = false;
            bool up = true;
            std::size_t offset = 0;
            DataSink sink;
            sink.write = [&](const char* data, std::size_t size) {
                char length[32];
                std::snprintf(length, sizeof length, "%zx\r\n", size);
                up = up && send(length, std::strlen(length)) && send(data, size) && send("\r\n", 2);
                offset += size;
                return up;
            };
            sink.done = [&] { finished = true; };
            while (!finished && up)
                if (!response.chunked(offset, sink))
                    return false;
            return up && send("0\r\n\r\n", 5);
        }
        if (response.provider) {
            head += "Content-Length: " + std::to_string(response.providerLength) + "\r\n\r\n";
            if (!send(head.data(), head.size()))
                return false;
            std::size_t offset = 0;
            bool up = true;
            DataSink sink;
            sink.write = [&](const char* data, std::size_t size) {
                up = up && send(data, size);
                offset += size;
                return up;
            };
            sink.done = [] {};
            while (offset < response.providerLength && up)
                if (!response.provider(offset, response.providerLength - offset, sink))
                    return false; // drops the connection, as cpp-httplib does
            return up;
        }
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
        return send(head.data(), head.size()) && send(response.body.data(), response.body.size());
    }

    std::vector<std::pair<std::regex, Handler>> m_routes;
    testing_support::NativeSocket m_listen = testing_support::kInvalidSocket;
    std::atomic<bool> m_running { false };
    std::mutex m_mutex;
    std::atomic<bool> m_stopping { false };
    std::vector<std::thread> m_threads;
};

} // namespace httplib
