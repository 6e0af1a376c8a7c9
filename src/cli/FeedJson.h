// The feed's JSON shape: {"version", "socks5", "http", "settings", "news"}; texts UTF-8.
#pragma once

#include "common/Bytes.h"
#include "common/Result.h"
#include "feed/Feed.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace cli {

// Reads a feed description; texts are converted to GBK. The error names the bad field.
common::Result<feed::FeedContent> FeedContentFromJson(const nlohmann::json& json);
common::Result<feed::FeedContent> LoadFeedContent(const std::string& path);

// A validated feed as JSON in the same shape, plus "sections" with each count, start and end.
// REQUIRES: feed passed ValidateFeed.
nlohmann::json FeedToJson(common::ByteView feed);

} // namespace cli
