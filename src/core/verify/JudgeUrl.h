// Where a checking client finds the judge: named by the publisher, or beside the feed.
#pragma once

#include <string>
#include <string_view>

#include "common/Result.h"

namespace verify {

constexpr std::size_t kMaxJudgeUrlLength = 2048;

// The judge's URL: named when not empty (a --judge option, or the settings text's judge line),
// else kJudgePath on the data URL's scheme, host and port. Refused, with a message for the user,
// when the result is not an http URL with a host, is longer than kMaxJudgeUrlLength, or holds a
// space, a control byte or a byte outside ASCII (so its messages read the same in GBK and UTF-8).
// Only http: the judge must see the plain request a proxy forwards.
common::Result<std::string> ResolveJudgeUrl(std::string_view named, std::string_view dataUrl);

} // namespace verify
