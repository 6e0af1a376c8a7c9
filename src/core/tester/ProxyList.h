// A user's own list of proxies: one "ip:port" a line, optionally "socks5://" or "http://" first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tester/CheckWindow.h"

namespace tester {

// Bounds of a list, so that a huge or hostile file costs little to refuse.
constexpr std::size_t kMaxListLine = 256;
constexpr std::size_t kMaxListProxies = 100000;

struct ListLineError
{
    std::size_t line = 0; // 1-based
    std::string reason; // ASCII, for the user; quotes at most a short prefix of the line
};

struct ProxyList
{
    std::vector<CheckCandidate> proxies; // in the list's order; id is the 1-based line number
    std::vector<ListLineError> errors; // lines skipped
    bool tooMany = false; // more than kMaxListProxies proxies; those past the bound are dropped
};

// Reads a list: lines end at CR LF, LF or CR; spaces and tabs around a line are ignored; blank
// lines and lines starting with '#' are skipped. A line is a dotted IPv4 address, ':' and a port
// 1..65535, with "socks5://" or "http://" (any case) to set its kind, else defaultKind. Anything
// else, or a line longer than kMaxListLine, is an error naming the line and is skipped.
ProxyList ParseProxyList(std::string_view text, feed::ProxyKind defaultKind);

} // namespace tester
