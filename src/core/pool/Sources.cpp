#include "pool/Sources.h"

#include <algorithm>

#include "common/Ipv4.h"
#include "feed/Feed.h"
#include "feed/FeedLoader.h"
#include "feed/LzwCodec.h"
#include "common/Text.h"
#include "proxy/ProxyAddress.h"
#include "tester/ProxyList.h"

namespace pool {

namespace {

std::string_view kindName(feed::ProxyKind kind)
{
    return kind == feed::ProxyKind::Socks5 ? "socks5" : "http";
}

common::Result<SourceBody> parseFeed(common::ByteView body)
{
    if (auto st = feed::AcceptContainer(body); !st)
        return common::MakeError(common::ErrorCode::Corruption, "not a feed: " + st.error().message);
    auto unpacked = feed::LzwUnpack(body, feed::kMaxFeedLength);
    if (!unpacked)
        return common::MakeError(common::ErrorCode::Corruption, "not a feed: " + unpacked.error().message);
    if (auto st = feed::CheckFeed(*unpacked); !st)
        return common::MakeError(common::ErrorCode::Corruption, "not a feed: " + st.error().message);
    SourceBody parsed;
    const feed::FeedView view(*unpacked);
    for (const feed::ProxyKind kind : { feed::ProxyKind::Socks5, feed::ProxyKind::Http }) {
        const feed::ProxyTable table = view.proxyTable(kind);
        for (std::int32_t i = 0; i < table.count(); ++i) {
            const feed::FeedProxyRecord record = table.record(i);
            const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(record.port));
            if (port == 0) {
                ++parsed.refused;
                continue;
            }
            if (parsed.proxies.size() >= tester::kMaxListProxies) {
                parsed.tooMany = true;
                return parsed;
            }
            parsed.proxies.push_back({ std::string(kindName(kind)), common::FormatDotted(record.ip), port, {}, {} });
        }
    }
    return parsed;
}

} // namespace

common::Result<SourceBody> ParseSourceBody(common::ByteView body)
{
    if (body.size() >= 2 && body[0] == 'J' && body[1] == 'X')
        return parseFeed(body);
    auto text = proxy::DecodeListText(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!text)
        return common::MakeError(common::ErrorCode::Corruption, "not a list: " + text.error().message);
    SourceBody parsed;
    for (const std::string_view line : common::SplitLines(*text)) {
        const proxy::LineParse read = proxy::ParseProxyLine(line);
        if (read.status == proxy::LineParse::Status::Blank)
            continue;
        if (read.status == proxy::LineParse::Status::Refused) {
            ++parsed.refused;
            continue;
        }
        if (parsed.proxies.size() >= tester::kMaxListProxies) {
            parsed.tooMany = true;
            break;
        }
        const proxy::ProxyAddress& a = read.address;
        parsed.proxies.push_back({ std::string(proxy::KindName(a.kind.value_or(proxy::ProxyKind::Http))), a.host,
            a.port, a.user, a.password });
    }
    return parsed;
}

bool SourceDue(const SourceRecord& source, TimeMs now)
{
    return source.lastFetched == 0 || now >= source.lastFetched + source.periodMs;
}

TimeMs NextSourceDue(const std::vector<SourceRecord>& sources)
{
    TimeMs next = 0;
    for (const SourceRecord& s : sources) {
        const TimeMs due = s.lastFetched == 0 ? 1 : s.lastFetched + s.periodMs;
        next = next == 0 ? due : std::min(next, due);
    }
    return next;
}

common::Result<std::vector<SourceRun>> FetchSources(
    PoolStore& store, SourceFetcher& fetcher, const Clock& clock, bool force, std::stop_token stop)
{
    auto sources = store.sources();
    if (!sources)
        return sources.error();
    std::vector<SourceRun> runs;
    for (SourceRecord& source : *sources) {
        if (stop.stop_requested())
            break;
        if (!force && !SourceDue(source, clock.now()))
            continue;
        FetchRequest request;
        request.location = source.location;
        request.etag = source.etag;
        request.lastModified = source.lastModified;
        request.stop = stop;
        auto answer = fetcher.fetch(request);

        SourceFetch fetch;
        fetch.source = source;
        SourceRecord& s = fetch.source;
        s.lastFetched = clock.now();
        ++s.fetches;
        bool failed = false;
        if (!answer) {
            failed = true;
            s.lastResult = answer.error().message;
        } else if (answer->notModified) {
            s.lastResult = "not modified";
            fetch.body = BodyKind::Unchanged;
        } else if (auto body = ParseSourceBody(answer->body); !body) {
            failed = true;
            s.lastResult = body.error().message;
        } else {
            s.etag = answer->etag;
            s.lastModified = answer->lastModified;
            s.lastChanged = s.lastFetched;
            s.lastListed = static_cast<std::int32_t>(body->proxies.size());
            s.lastRefused = body->refused;
            s.lastResult = body->tooMany ? "ok, only the first " + std::to_string(tester::kMaxListProxies) + " taken"
                                         : "ok";
            fetch.body = BodyKind::Taken;
            fetch.listed = std::move(body->proxies);
        }
        if (failed)
            ++s.failures;
        auto written = store.recordFetch(fetch, s.lastFetched);
        if (!written)
            return written.error();
        runs.push_back({ std::move(*written), failed });
    }
    return runs;
}

} // namespace pool
