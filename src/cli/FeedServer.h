// The feed publisher's HTTP server: a few event loops, one per thread, each holding its share of the
// connections, so thousands of slow or idle clients cost memory, not threads, and cannot stall the
// others. A connection lives on one loop from accept to close and its answers, signatures included,
// are made there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/ServeAnswer.h"
#include "common/Result.h"

namespace platform {
class SigningKey;
}

namespace cli {

class AccessLog;
class FeedHolder;

struct FeedServerOptions
{
    std::string bind = "127.0.0.1";
    std::uint16_t port = 8086; // 0 takes a free one
    // Past it a new connection is closed at once.
    std::size_t maxConnections = 10000;
    // Connections one client address may hold; past it that address's new ones are closed at once.
    std::size_t maxPerClient = 256;
    // A request's header must be in within this, counted from the connection's start or from the
    // first byte of a later request on the same connection.
    std::chrono::milliseconds readTimeout { 10000 };
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout { 30000 };
    // Event loops (threads); 0 takes DefaultServeThreads().
    std::size_t threads = 0;
    // One listener handing connections to the loops in turn, rather than one per loop sharing the
    // port (SO_REUSEPORT). Always so where the system has no such sharing (Windows).
    bool oneListener = false;
    // Signs every judge answer when set; must outlive the server.
    const platform::SigningKey* judgeKey = nullptr;
    Routes routes;
};

// The processor's cores, from 1 to kMaxServeThreads.
std::size_t DefaultServeThreads();
constexpr std::size_t kMaxServeThreads = 256;

// Answers GET and HEAD of kFeedPath with the feed, of the judge's path with what the judge saw,
// and 404 elsewhere (see ServeAnswer.h); one log line per request. HTTP/1.1 and 1.0, keep-alive.
class FeedServer
{
public:
    FeedServer(const FeedHolder& feed, AccessLog& log, FeedServerOptions options);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // Binds and listens; the port it listens on.
    common::Result<std::uint16_t> listen();
    // From now on Ctrl-C and SIGTERM (Ctrl-Break and the console's close on Windows) end run().
    // Call before run(), on the thread that runs it.
    void stopOnInterrupt();
    // Serves until stop() or an interrupt; the calling thread runs the first loop, threads of the
    // server's own the others, ended before this returns.
    void run();
    // Ends run() soon; from any thread.
    void stop();
    // Connections held right now; from any thread.
    std::size_t connections() const;

private:
    void watchInterrupt();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace cli
