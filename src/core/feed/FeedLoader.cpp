#include "feed/FeedLoader.h"

#include "feed/Feed.h"
#include "feed/FeedCache.h"
#include "feed/LzwCodec.h"

namespace feed {

using common::ErrorCode;
using common::MakeError;

const std::string_view kReadingNetworkText = "\xD5\xFD\xB4\xD3\xCD\xF8\xC2\xE7\xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD...";
const std::string_view kNewVersionText = "\xC8\xED\xBC\xFE\xB5\xC4\xD0\xC2\xB0\xE6\xB1\xBE\xD2\xD1\xBE\xAD"
                                         "\xB7\xA2\xD0\xD0,\xC7\xEB\xB5\xBD\xD6\xF7\xD2\xB3\xB8\xFC\xD0\xC2!";

common::Result<common::Bytes> UnpackDownload(const common::Bytes& body)
{
    if (auto st = AcceptContainer(body); !st)
        return MakeError(ErrorCode::Refused, st.error().message);
    const std::int32_t original = LzwOriginalLength(body.data(), static_cast<std::int32_t>(body.size()));
    if (original <= 0 || original > kMaxFeedLength)
        return MakeError(ErrorCode::Refused, "original length " + std::to_string(original) + " out of range");
    // A transfer cut short can still end cleanly (a connection closed without a length); the
    // codec's truncation report is what catches it, so a short stream is refused, not zero-filled.
    auto unpacked = LzwUnpack(body, kMaxFeedLength);
    if (!unpacked)
        return MakeError(ErrorCode::Refused, unpacked.error().message);
    if (auto st = CheckFeed(*unpacked); !st)
        return MakeError(ErrorCode::Refused, "invalid feed: " + st.error().message);
    return std::move(*unpacked);
}

namespace {

// A body that is no feed under an error status is the server's refusal, not a broken feed.
common::Result<common::Bytes> unpackAnswer(const platform::HttpResponse& response)
{
    auto unpacked = UnpackDownload(response.body);
    if (!unpacked && response.status >= 300)
        return MakeError(ErrorCode::Refused, "the server answered HTTP " + std::to_string(response.status) + ", not a feed");
    return unpacked;
}

} // namespace

common::Result<common::Bytes> DownloadFeed(
    std::string_view url, platform::HttpClient& http, const platform::HttpOptions& options)
{
    auto response = http.fetch(url, options);
    if (!response)
        return response.error();
    return unpackAnswer(*response);
}

namespace {

// The download, asking with the cache's validators when it has a copy of url: a 304 then keeps the
// copy, and a new feed with validators of its own replaces it.
common::Result<common::Bytes> downloadWithCache(
    const std::string& url, platform::HttpClient& http, const LoadOptions& options, platform::Files& files)
{
    std::optional<FeedCache> cached;
    if (!options.cachePath.empty()) {
        cached = ReadFeedCache(options.cachePath, options.http.maxBodyBytes, files);
        if (cached && (cached->url != url || (cached->etag.empty() && cached->lastModified.empty())))
            cached.reset();
    }
    platform::HttpOptions conditional = options.http;
    if (cached) {
        conditional.ifNoneMatch = cached->etag;
        conditional.ifModifiedSince = cached->lastModified;
    }
    auto response = http.fetch(url, conditional);
    if (!response)
        return response.error();
    if (response->status == 304 && cached) {
        auto kept = UnpackDownload(cached->container);
        if (kept)
            return kept;
        // The copy went bad on the disk: the whole feed once more, unconditionally.
        response = http.fetch(url, options.http);
        if (!response)
            return response.error();
    }
    auto unpacked = unpackAnswer(*response);
    if (unpacked && !options.cachePath.empty() && (!response->etag.empty() || !response->lastModified.empty())) {
        // Best effort: without the copy the next start downloads the feed whole, as before.
        (void)WriteFeedCache(options.cachePath, { url, response->etag, response->lastModified, response->body }, files);
    }
    return unpacked;
}

} // namespace

common::Status LoadFeed(
    FeedState& state, platform::HttpClient& http, FeedObserver& observer, const LoadOptions& options)
{
    std::string dataUrl = options.defaultDataUrl;
    platform::Files& files = options.files != nullptr ? *options.files : platform::SystemFiles();
    if (auto settings = ReadSettingsFile(options.settingsPath, files)) {
        dataUrl = std::move(settings->dataUrl);
        state.forumUrl = std::move(settings->forumUrl);
        state.homeUrl = std::move(settings->homeUrl);
    }
    if (!options.overrideUrl.empty())
        dataUrl = options.overrideUrl;
    // Defaults stand in only for a missing or empty file; a file that names no address is the
    // user's to mend, and "not an http URL: " with nothing after it would not say where.
    if (dataUrl.empty()) {
        state.feed.clear();
        return MakeError(ErrorCode::InvalidArgument, options.settingsPath + ": its first line holds no data URL");
    }
    state.dataUrl = dataUrl;

    observer.progressStarted(kReadingNetworkText);
    auto downloaded = downloadWithCache(dataUrl, http, options, files);
    observer.progressFinished();
    if (!downloaded) {
        state.feed.clear();
        return downloaded.error();
    }
    state.feed = std::move(*downloaded);

    const auto header = ReadFeedHeader(state.feed);
    if (header && header->version > kProgramVersion)
        observer.newVersion(kNewVersionText, header->version);
    return common::Ok {};
}

common::Status UpdateFromFeed(const FeedState& state, const std::string& settingsPath, platform::Files& files)
{
    const FeedView view(state.feed);
    if (!view.header())
        return common::Ok {};
    const FeedSection& site = view.header()->section(SectionId::Site);
    // An end before the start names no text; keeping the last good settings beats saving none.
    if (site.count <= 0 || site.end < site.start)
        return common::Ok {};
    return WriteSettingsFile(settingsPath, common::AsBytes(view.siteSectionBytes()), files);
}

} // namespace feed
