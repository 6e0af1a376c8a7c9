// A user's own list of proxies, one a line in any of the forms proxy::ParseProxyLine reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/ProxyAddress.h"
#include "tester/CheckWindow.h"

namespace tester {

// Bounds of a list, so that a huge or hostile file costs little to refuse.
constexpr std::size_t kMaxListLine = proxy::kMaxLineBytes;
constexpr std::size_t kMaxListProxies = 100000;

struct ListLineError
{
    std::size_t line = 0; // 1-based
    std::string reason; // ASCII, for the user; never quotes credentials
};

struct ProxyList
{
    std::vector<CheckCandidate> proxies; // in the list's order; id is the 1-based line number
    std::vector<ListLineError> errors; // lines skipped
    bool tooMany = false; // more than kMaxListProxies proxies; those past the bound are dropped
    bool anyScheme = false; // some line named its scheme
};

// Reads a list (UTF-8 text; see proxy::DecodeListText for the bytes of a file): lines end at
// CR LF, LF or CR; blank and comment lines are skipped; each other line is a proxy in one of
// ParseProxyLine's forms, or an error naming the line and why, and is skipped. A line without a
// scheme is of defaultKind; with none (--kind auto) its protocol is left for the check to find.
// Every candidate has protocol set unless auto, host set for a name or IPv6 address, and the
// line's credentials.
ProxyList ParseProxyList(std::string_view text, std::optional<proxy::ProxyKind> defaultKind);

// The feed's two kinds, for callers that know only those.
ProxyList ParseProxyList(std::string_view text, feed::ProxyKind defaultKind);

// The feed's kind a protocol is shown as: SOCKS of any version as Socks5, else Http.
feed::ProxyKind FeedKindOf(proxy::ProxyKind kind);

} // namespace tester
