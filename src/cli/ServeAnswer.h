// What serve answers to the bytes a client sends, apart from the sockets: the parser with its
// limits and the routes. The server and the request fuzzer run this same code.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class SigningKey;
}

namespace cli {

class FeedHolder;

constexpr std::string_view kFeedPath = "/norvane/norvane.rar";

// A request is a header and at most a small body: none of our answers needs one. The judge echoes
// the header with 6 bytes more a line, so 15 KiB of it always fit the judge's 16 KiB answer.
constexpr std::size_t kHeaderLimit = 15 * 1024;
constexpr std::size_t kBodyLimit = 4 * 1024;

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
// Asked first for every well-formed GET and HEAD, on the server's loop threads, several at once:
// an answer, or nothing to leave the request to the server's own paths. Thread-safe; must not block.
using Routes = std::function<std::optional<RouteAnswer>(const RouteRequest& request)>;

struct ServeContext
{
    const FeedHolder* feed = nullptr; // nullptr or empty: the feed path answers 503
    std::optional<std::string> peer; // the dotted IPv4 address the request came from, if IPv4
    std::string_view date; // the Date header's value
    const Routes* routes = nullptr; // asked before the server's own paths
    const platform::SigningKey* judgeKey = nullptr; // signs every judge answer when set
};

struct ServeAnswer
{
    int status = 0;
    std::string head; // the status line and the header fields, the blank line included
    std::shared_ptr<const std::string> payload; // what body points into
    std::string_view body; // what follows the head: empty for HEAD, 304 and errors
    bool keepAlive = false;
    bool linger = false; // a broken request: read and drop what follows before closing
    std::string_view method; // for the log: "-" when the request broke HTTP
    std::string path; // for the log: "-" when the request broke HTTP
};

// Parses one connection's requests, one at a time.
class RequestReader
{
public:
    RequestReader();
    ~RequestReader();
    RequestReader(RequestReader&&) noexcept;
    RequestReader& operator=(RequestReader&&) noexcept;

    // Takes what it can of bytes and returns how much. Once a request is whole, or has broken
    // HTTP or our limits, answer holds what to send; call next() before the next request. Bytes a
    // request needs more of are not taken: hand them in again with what follows.
    std::size_t put(std::string_view bytes, const ServeContext& context, std::optional<ServeAnswer>& answer);
    void next();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The answers to bytes as a client on one connection would get them, head and body, up to the
// first answer that ends the connection or the first request left unfinished.
std::string AnswerBytes(std::string_view bytes, const ServeContext& context);

} // namespace cli
