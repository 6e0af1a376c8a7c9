// serve under load, on loopback: the publisher runs in this process on a thread of its own, with
// 2,000 connections held idle (connected, nothing sent) for the whole run. Then:
//   BM_FeedGet, BM_JudgeGet   one GET on a fresh connection each; time per GET, and the slowest
//                             (goal: under 50 ms each)
//   BM_JudgeKeepAlive         judge answers per second to clients that keep their connections
//                             (goal: at least 5,000/s)
// "held" is how many connections the server holds at the end: the idle ones must all still be there.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cli/AccessLog.h"
#include "cli/FeedServer.h"
#include "cli/ServedFeed.h"
#include "platform/FileLimit.h"
#include "support/HttpTestClient.h"
#include "verify/Judge.h"

namespace {

using testing_support::GetRequest;
using testing_support::HttpTestClient;
namespace asio = boost::asio;

constexpr int kIdleConnections = 2000;

// The publisher and its idle crowd, set up once for every benchmark.
class Publisher
{
public:
    Publisher()
    {
        platform::RaiseOpenFileLimit();
        std::filesystem::create_directories(m_dir);
        const std::string feedPath = (m_dir / "feed.json").string();
        std::ofstream(feedPath) << R"({"version": 320, "socks5": ["127.0.0.1:41080", "127.0.0.2:41081"],
            "http": ["127.0.0.3:48080"], "settings": ["http://127.0.0.1:8086/norvane/norvane.rar",
            "http://127.0.0.1:8086/bbs", "http://127.0.0.1:8086/"], "news": ["bench"]})";
        m_feed = std::make_unique<cli::ServedFeed>(feedPath, m_holder);
        if (!m_feed->load())
            throw std::runtime_error("cannot load the bench feed");
        cli::FeedServerOptions options;
        options.port = 0;
        // Long enough that the idle crowd outlives the run: what is measured is serving beside it.
        options.readTimeout = std::chrono::minutes(30);
        options.idleTimeout = std::chrono::minutes(30);
        // The idle crowd comes from one address.
        options.maxPerClient = kIdleConnections + 64;
        m_server = std::make_unique<cli::FeedServer>(m_holder, m_log, options);
        const auto port = m_server->listen();
        if (!port)
            throw std::runtime_error(port.error().message);
        m_port = *port;
        m_thread = std::thread([this] { m_server->run(); });

        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), m_port);
        for (int i = 0; i < kIdleConnections; ++i)
            m_idle.emplace_back(m_io).connect(endpoint);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_server->connections() < kIdleConnections && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_server->connections() < kIdleConnections)
            throw std::runtime_error("the server did not take every idle connection");
    }
    ~Publisher()
    {
        m_server->stop();
        m_thread.join();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::uint16_t port() const { return m_port; }
    std::size_t held() const { return m_server->connections(); }

private:
    const std::filesystem::path m_dir
        = std::filesystem::temp_directory_path() / ("norvane-serve-bench-" + std::to_string(std::random_device {}()));
    std::ofstream m_sink { "/dev/null" }; // logged as in service, to a sink
    cli::AccessLog m_log { m_sink };
    cli::FeedHolder m_holder;
    std::unique_ptr<cli::ServedFeed> m_feed;
    std::unique_ptr<cli::FeedServer> m_server;
    std::thread m_thread;
    std::uint16_t m_port = 0;
    asio::io_context m_io;
    std::vector<asio::ip::tcp::socket> m_idle;
};

Publisher& publisher()
{
    static Publisher instance;
    return instance;
}

// One GET on a fresh connection per iteration, as a checking client makes it.
void getOnFreshConnections(benchmark::State& state, const std::string& path, std::size_t minSize)
{
    auto& server = publisher();
    double slowestMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        HttpTestClient client;
        if (!client.connect(server.port())) {
            state.SkipWithError("connect failed");
            break;
        }
        const auto answer = client.exchange(GetRequest(path), std::chrono::seconds(10));
        if (!answer || answer->result_int() != 200 || answer->body().size() < minSize) {
            state.SkipWithError("no answer");
            break;
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        slowestMs = std::max(slowestMs, took.count());
    }
    state.counters["slowest_ms"] = slowestMs;
    state.counters["held"] = static_cast<double>(server.held());
}

void BM_FeedGet(benchmark::State& state)
{
    getOnFreshConnections(state, std::string(cli::kFeedPath), 16);
}
BENCHMARK(BM_FeedGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JudgeGet(benchmark::State& state)
{
    getOnFreshConnections(state, std::string(verify::kJudgePath), verify::kJudgeSignature.size());
}
BENCHMARK(BM_JudgeGet)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each thread is one client on one kept-alive connection; items/s is the server's answers per second.
void BM_JudgeKeepAlive(benchmark::State& state)
{
    auto& server = publisher();
    HttpTestClient client;
    if (!client.connect(server.port())) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::string request = GetRequest(std::string(verify::kJudgePath), "User-Agent: norvane-bench\r\n");
    for (auto _ : state) {
        const auto answer = client.exchange(request, std::chrono::seconds(10));
        if (!answer || answer->result_int() != 200) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        state.counters["held"] = static_cast<double>(server.held());
}
BENCHMARK(BM_JudgeKeepAlive)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

} // namespace
