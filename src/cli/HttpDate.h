// HTTP's dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), for Date, Last-Modified and
// If-Modified-Since.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

using HttpTime = std::chrono::sys_seconds;

std::string FormatHttpDate(HttpTime time);

// IMF-fixdate, and the two obsolete forms a recipient must still read ("Sunday, 06-Nov-94
// 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994"); nothing for anything else.
std::optional<HttpTime> ParseHttpDate(std::string_view text);

} // namespace cli
