#include "feed/FeedCache.h"

#include "common/File.h"
#include "platform/HttpClient.h"

namespace feed {

namespace {

constexpr std::string_view kFirstLine = "norvane-feed-cache 1";
// Room for the four lines before the container.
constexpr std::size_t kHeadRoom = 8192;

// A URL or validator as a line holds it: no CR, LF or NUL, and bounded.
bool fitsLine(std::string_view text)
{
    return text.size() <= 2048 && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Takes "NAME VALUE\n" off the front of text.
std::optional<std::string> takeLine(std::string_view& text, std::string_view name)
{
    const auto end = text.find('\n');
    if (end == std::string_view::npos || end > kHeadRoom)
        return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (name.empty())
        return line == kFirstLine ? std::optional<std::string>(std::string(line)) : std::nullopt;
    if (!line.starts_with(name) || line.size() < name.size() + 1 || line[name.size()] != ' ')
        return std::nullopt;
    return std::string(line.substr(name.size() + 1));
}

} // namespace

std::optional<FeedCache> ReadFeedCache(const std::string& path, std::size_t maxSize, platform::Files& files)
{
    auto bytes = common::ReadWholeFile(path, maxSize + kHeadRoom, files);
    if (!bytes)
        return std::nullopt;
    std::string_view text = common::AsText(*bytes);
    FeedCache cache;
    const auto first = takeLine(text, "");
    auto url = first ? takeLine(text, "url") : std::nullopt;
    auto etag = url ? takeLine(text, "etag") : std::nullopt;
    auto modified = etag ? takeLine(text, "last-modified") : std::nullopt;
    if (!modified || url->empty() || text.size() > maxSize)
        return std::nullopt;
    // Only what could have been sent: the next request carries these as they stand.
    if ((!etag->empty() && !platform::IsHeaderValue(*etag))
        || (!modified->empty() && !platform::IsHeaderValue(*modified)))
        return std::nullopt;
    cache.url = std::move(*url);
    cache.etag = std::move(*etag);
    cache.lastModified = std::move(*modified);
    cache.container.assign(text.begin(), text.end());
    return cache;
}

common::Status WriteFeedCache(const std::string& path, const FeedCache& cache, platform::Files& files)
{
    if (cache.url.empty() || !fitsLine(cache.url) || !fitsLine(cache.etag) || !fitsLine(cache.lastModified))
        return common::MakeError(common::ErrorCode::InvalidArgument, "a URL or validator that breaks the cache's lines");
    std::string head;
    head.append(kFirstLine).append("\n");
    head.append("url ").append(cache.url).append("\n");
    head.append("etag ").append(cache.etag).append("\n");
    head.append("last-modified ").append(cache.lastModified).append("\n");
    common::Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), cache.container.begin(), cache.container.end());
    // A copy lost to a crash costs one download: no need to wait for the disk.
    return common::WriteFile(path, bytes, common::Durability::Unsynced, files);
}

} // namespace feed
