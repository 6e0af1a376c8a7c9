// Getting the feed into memory and keeping the settings file in step with it.
//
// LoadFeed reads the settings file for the data URL and the two links, downloads the feed container,
// accepts, unpacks and validates it, and tells the observer about a newer program version.
// UpdateFromFeed then saves the feed's settings text, so the next start fetches from the data URL
// the last feed named.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/Result.h"
#include "feed/FeedCache.h"
#include "feed/SettingsFile.h"
#include "platform/HttpClient.h"

namespace feed {

// The local publisher (norvane-cli serve) at its default address.
constexpr std::string_view kDefaultDataUrl = "http://127.0.0.1:8086/norvane/norvane.rar";
// Largest feed accepted: originalLength above this is refused before anything is allocated.
constexpr std::int32_t kMaxFeedLength = 64 << 20;

// GBK texts for the observer: "正从网络读取数据..." and "软件的新版本已经发行,请到主页更新!".
extern const std::string_view kReadingNetworkText;
extern const std::string_view kNewVersionText;

// What the loader works on: the feed (empty means none) and the window's two links.
struct FeedState
{
    common::Bytes feed;
    std::string forumUrl; // GBK
    std::string homeUrl; // GBK
    std::string dataUrl; // the URL of the last download, whatever its outcome
};

// Told about the loader's progress; called on the loader's thread, in this order.
class FeedObserver
{
public:
    virtual ~FeedObserver() = default;
    // The download starts; text is the GBK progress note.
    virtual void progressStarted(std::string_view text) = 0;
    // The download is over, whatever its outcome.
    virtual void progressFinished() = 0;
    // The feed names a program version above ours; text is the GBK notice. At most once a load.
    virtual void newVersion(std::string_view text, std::int32_t version) = 0;
};

struct LoadOptions
{
    // Path of the settings file; the process's current directory by default.
    std::string settingsPath = std::string(kSettingsFileName);
    // Used when the settings file is missing (or says nothing usable).
    std::string defaultDataUrl = std::string(kDefaultDataUrl);
    // When not empty, downloaded instead of the settings file's data URL.
    std::string overrideUrl;
    platform::HttpOptions http;
    // Where the settings file is read from; the system's files when null.
    platform::Files* files = nullptr;
    // The feed's last copy (see FeedCache.h), in the same files; empty: none is kept or asked for.
    std::string cachePath = std::string(kFeedCacheFileName);
};

// The feed a downloaded body carries, refused as DownloadFeed says.
common::Result<common::Bytes> UnpackDownload(const common::Bytes& body);

// Downloads url and returns the feed it carries. Refuses, with the reason: a failed transfer, a body
// shorter than 16 bytes, a magic other than 'J' 'X', a method other than 1, an originalLength of 0
// or less or above kMaxFeedLength, a code stream that is corrupt or cut short, and a feed that fails
// ValidateFeed. The HTTP status is not looked at: the body alone is judged.
common::Result<common::Bytes> DownloadFeed(
    std::string_view url, platform::HttpClient& http, const platform::HttpOptions& options = {});

// Reads the settings file (its links go into state), downloads the feed into state.feed, and reports
// a newer version to the observer. With a last copy of the same URL in options.cachePath the
// download asks with its validators, and a 304 keeps the copy; a feed that comes with validators
// becomes the copy. Afterwards state.feed is either a valid feed or empty; the result
// says why it is empty. A settings file whose first line is empty downloads nothing and fails with
// InvalidArgument naming the file. Blocks for the download.
common::Status LoadFeed(
    FeedState& state, platform::HttpClient& http, FeedObserver& observer, const LoadOptions& options = {});

// The settings half of the window's UpdateFromFeed: when there is a feed whose settings section's
// count is positive, saves the section's bytes to settingsPath (atomically; see WriteSettingsFile).
// Nothing is written without a feed, for a count of 0 or less, or for a section whose end lies before
// its start. A failed write is returned with the OS message; the feed is never changed.
common::Status UpdateFromFeed(
    const FeedState& state, const std::string& settingsPath, platform::Files& files = platform::SystemFiles());

} // namespace feed
