// The feed publisher's HTTP server: one event loop holds every connection, so thousands of slow or
// idle clients cost memory, not threads, and cannot stall the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "common/Result.h"

namespace cli {

class ServedFeed;

constexpr std::string_view kFeedPath = "/norvane/norvane.rar";

// A GET or HEAD as a route sees it, and what it answers.
struct RouteRequest
{
    std::string_view path;
    std::string_view query; // after '?', without it
    std::string_view ifNoneMatch;
};
struct RouteAnswer
{
    unsigned status = 200;
    std::string contentType;
    std::shared_ptr<const std::string> body;
    std::string etag; // sent as ETag when not empty
    std::string cacheControl = "no-cache";
};
// Asked first for every GET and HEAD, on the server's thread: an answer, or nothing to leave the
// request to the server's own paths. Must not block.
using Routes = std::function<std::optional<RouteAnswer>(const RouteRequest& request)>;

struct FeedServerOptions
{
    std::string bind = "127.0.0.1";
    std::uint16_t port = 8086; // 0 takes a free one
    // Past it a new connection is closed at once.
    std::size_t maxConnections = 10000;
    // A request's header must be in within this, counted from the connection's start or from the
    // first byte of a later request on the same connection.
    std::chrono::milliseconds readTimeout { 10000 };
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout { 30000 };
    Routes routes;
};

// Answers GET and HEAD of kFeedPath with the feed, of the judge's path with what the judge saw,
// and 404 elsewhere; one log line per request. HTTP/1.1 with keep-alive.
class FeedServer
{
public:
    FeedServer(ServedFeed& feed, std::ostream& log, FeedServerOptions options);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // Binds and listens; the port it listens on.
    common::Result<std::uint16_t> listen();
    // From now on Ctrl-C and SIGTERM (Ctrl-Break and the console's close on Windows) end run().
    // Call before run(), on the thread that runs it.
    void stopOnInterrupt();
    // Serves until stop() or an interrupt; the calling thread is the server's only thread.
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
