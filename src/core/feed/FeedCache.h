// The feed's last copy beside the settings file, with the validators it came with, so the next load
// can ask the server whether it changed and keep the copy on 304 instead of downloading it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/Result.h"
#include "platform/Files.h"

namespace feed {

constexpr std::string_view kFeedCacheFileName = "Norvane.cache";

// The file's shape: four lines, then the container's bytes as they were downloaded:
//   norvane-feed-cache 1
//   url http://127.0.0.1:8086/norvane/norvane.rar
//   etag "1f2e..."                  (the value may be empty)
//   last-modified Fri, 25 Dec 2026 07:00:00 GMT
struct FeedCache
{
    std::string url; // where the copy came from: it answers for no other URL
    std::string etag;
    std::string lastModified;
    common::Bytes container;
};

// The cache at path, or nothing when it is missing, unreadable, larger than maxSize or not of the
// shape above.
std::optional<FeedCache> ReadFeedCache(
    const std::string& path, std::size_t maxSize, platform::Files& files = platform::SystemFiles());

// Writes cache to path in one step (see WriteFile). Refuses, with InvalidArgument, texts that would
// break the lines.
common::Status WriteFeedCache(
    const std::string& path, const FeedCache& cache, platform::Files& files = platform::SystemFiles());

} // namespace feed
