#include "cli/ServeAnswer.h"

#include <boost/beast/http.hpp>

#include "cli/HttpDate.h"
#include "cli/ServedFeed.h"
#include "verify/Judge.h"

namespace cli {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using Request = http::request<http::string_body>;

// 64 for the first, peer and omitted lines, and the nonce's line; the signature has room of its own.
static_assert(kHeaderLimit + verify::kMaxJudgeHeaders * 6 + 64 + 7 + verify::kNonceLength <= verify::kMaxSignedJudgeBody);

std::string_view text(beast::string_view view)
{
    return { view.data(), view.size() };
}

// The path of a request's target, in origin form ("/a?b") or, as some proxies forward it,
// absolute form ("http://host:port/a?b").
std::string_view pathOf(beast::string_view target)
{
    std::string_view path = text(target);
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos && path.substr(0, 1) != "/") {
        const auto slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    return path.substr(0, path.find_first_of("?#"));
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// If-None-Match against our tag, by the weak comparison the header asks for: any listed tag, W/ or
// not, or "*".
bool tagListMatches(std::string_view list, std::string_view tag)
{
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item == "*")
            return true;
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (item == tag)
            return true;
    }
    return false;
}

// True when the client's copy is the one we have: 304 rather than the bytes again.
bool clientHasIt(const Request& request, const FeedCopy& copy)
{
    bool sawTag = false;
    const auto [first, last] = request.base().equal_range(http::field::if_none_match);
    for (auto it = first; it != last; ++it) {
        sawTag = true;
        if (tagListMatches(text(it->value()), copy.etag))
            return true;
    }
    // If-None-Match decides alone when present.
    if (sawTag)
        return false;
    const auto since = request.base().find(http::field::if_modified_since);
    if (since == request.base().end())
        return false;
    const auto time = ParseHttpDate(trim(text(since->value())));
    return time && copy.modified <= *time;
}

class HeadBuilder
{
public:
    HeadBuilder(int status, std::string_view date)
    {
        m_head.reserve(256);
        m_head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ");
        m_head.append(text(http::obsolete_reason(static_cast<http::status>(status)))).append("\r\n");
        field("Date", date);
    }
    HeadBuilder& field(std::string_view name, std::string_view value)
    {
        m_head.append(name).append(": ").append(value).append("\r\n");
        return *this;
    }
    // The connection's fate as the client's version needs it said: HTTP/1.0 keeps a connection
    // only when both sides say so, HTTP/1.1 unless one says close.
    std::string finish(bool keepAlive, unsigned version)
    {
        if (!keepAlive)
            field("Connection", "close");
        else if (version < 11)
            field("Connection", "keep-alive");
        m_head.append("\r\n");
        return std::move(m_head);
    }

private:
    std::string m_head;
};

verify::JudgeAnswer judged(const Request& request, const std::string& peer)
{
    verify::JudgeAnswer answer;
    answer.peer = peer;
    answer.nonce = verify::NonceOfTarget(text(request.target()));
    for (const auto& field : request) {
        if (field.name() == http::field::host)
            continue;
        answer.headers.push_back({ std::string(text(field.name_string())), std::string(text(field.value())) });
    }
    return answer;
}

std::optional<RouteAnswer> routeOf(const Request& request, std::string_view path, const ServeContext& context)
{
    if (!context.routes || !*context.routes
        || (request.method() != http::verb::get && request.method() != http::verb::head))
        return std::nullopt;
    const std::string_view target = text(request.target());
    const auto mark = target.find('?');
    const auto tag = request.base().find(http::field::if_none_match);
    return (*context.routes)({ path, mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1),
        tag == request.base().end() ? std::string_view() : text(tag->value()) });
}

ServeAnswer answerRequest(const Request& request, const ServeContext& context)
{
    ServeAnswer answer;
    const std::string_view path = pathOf(request.target());
    answer.method = text(request.method_string());
    answer.path = std::string(path);
    answer.keepAlive = request.keep_alive();
    const bool head = request.method() == http::verb::head;
    const bool known = path == kFeedPath || path == verify::kJudgePath;
    const std::size_t hosts = request.count(http::field::host);

    int status = 200;
    std::string_view type;
    std::string_view cache;
    std::shared_ptr<const FeedCopy> copy;
    std::optional<RouteAnswer> routed; // outlives the views into it below
    if ((request.version() >= 11 && hosts == 0) || hosts > 1) {
        // Which site a request is for must be clear: a proxy and we could read it differently.
        status = 400;
        answer.keepAlive = false;
        answer.linger = true;
        answer.payload = std::make_shared<const std::string>(
            hosts == 0 ? "an HTTP/1.1 request needs a Host header\n" : "a request takes one Host header\n");
        type = "text/plain";
    } else if ((routed = routeOf(request, path, context))) {
        status = static_cast<int>(routed->status);
        answer.payload = status == 304 ? nullptr : routed->body;
        type = routed->contentType;
        cache = routed->cacheControl;
    } else if (known && request.method() != http::verb::get && !head) {
        status = 405;
    } else if (path == kFeedPath) {
        copy = context.feed ? context.feed->current() : nullptr;
        if (!copy) {
            status = 503;
        } else if (clientHasIt(request, *copy)) {
            status = 304;
            cache = "no-cache";
        } else {
            answer.payload = std::shared_ptr<const std::string>(copy, &copy->bytes);
            type = "application/octet-stream";
            cache = "no-cache";
        }
    } else if (path == verify::kJudgePath && context.peer) {
        std::string body = verify::FormatJudgeAnswer(judged(request, *context.peer));
        if (context.judgeKey != nullptr) {
            const bool signedOk = static_cast<bool>(verify::SignJudgeAnswer(body, *context.judgeKey));
            status = signedOk ? 200 : 503;
            // An unsigned answer would fail every check that knows the key: say why instead.
            if (!signedOk)
                body = "the judge cannot sign its answer\n";
        }
        answer.payload = std::make_shared<const std::string>(std::move(body));
        type = "text/plain";
        cache = status == 200 ? "no-store" : "";
    } else if (path == verify::kJudgePath) {
        // The answer's peer is an IPv4 address, and so is every proxy of a feed.
        status = 400;
        answer.payload = std::make_shared<const std::string>("the judge answers IPv4 clients only\n");
        type = "text/plain";
    } else {
        status = 404;
    }

    answer.status = status;
    HeadBuilder builder(status, context.date);
    if (!type.empty())
        builder.field("Content-Type", type);
    if (!cache.empty())
        builder.field("Cache-Control", cache);
    if (copy)
        builder.field("ETag", copy->etag).field("Last-Modified", copy->lastModified);
    else if (routed && !routed->etag.empty())
        builder.field("ETag", routed->etag);
    if (status == 405)
        builder.field("Allow", "GET, HEAD");
    const std::size_t size = answer.payload ? answer.payload->size() : 0;
    if (status != 304)
        builder.field("Content-Length", std::to_string(size));
    answer.head = builder.finish(answer.keepAlive, request.version());
    if (!head && answer.payload)
        answer.body = *answer.payload;
    return answer;
}

ServeAnswer answerBroken(const beast::error_code& ec, std::string_view date)
{
    // The request broke HTTP or our limits: say which, then hang up.
    const int status = ec == http::error::header_limit ? 431 : ec == http::error::body_limit ? 413 : 400;
    ServeAnswer answer;
    answer.status = status;
    answer.method = "-";
    answer.path = "-";
    answer.linger = true;
    answer.head = HeadBuilder(status, date).field("Content-Length", "0").finish(false, 11);
    return answer;
}

} // namespace

struct RequestReader::Impl
{
    Impl() { next(); }

    void next()
    {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
        parser->body_limit(kBodyLimit);
        parser->eager(true);
    }

    std::optional<http::request_parser<http::string_body>> parser;
};

RequestReader::RequestReader()
    : m_impl(std::make_unique<Impl>())
{
}

RequestReader::~RequestReader() = default;
RequestReader::RequestReader(RequestReader&&) noexcept = default;
RequestReader& RequestReader::operator=(RequestReader&&) noexcept = default;

std::size_t RequestReader::put(std::string_view bytes, const ServeContext& context, std::optional<ServeAnswer>& answer)
{
    auto& parser = *m_impl->parser;
    std::size_t used = 0;
    while (used < bytes.size() && !parser.is_done()) {
        beast::error_code ec;
        const std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        used += n;
        if (ec == http::error::need_more)
            return used;
        if (ec) {
            answer = answerBroken(ec, context.date);
            return used;
        }
        if (n == 0)
            break;
    }
    if (parser.is_done())
        answer = answerRequest(parser.get(), context);
    return used;
}

void RequestReader::next()
{
    m_impl->next();
}

std::string AnswerBytes(std::string_view bytes, const ServeContext& context)
{
    std::string out;
    RequestReader reader;
    for (;;) {
        std::optional<ServeAnswer> answer;
        const std::size_t used = reader.put(bytes, context, answer);
        bytes.remove_prefix(used);
        if (!answer)
            return out;
        out.append(answer->head).append(answer->body);
        if (!answer->keepAlive)
            return out;
        reader.next();
    }
}

} // namespace cli
