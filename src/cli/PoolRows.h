// A pool's proxies on the terminal, in JSON and CSV and as lines other tools read: shared by
// pool list and serve --pool's lists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pool/PoolRecord.h"
#include "pool/Schedule.h"

namespace cli {

using SourceNames = std::map<std::int64_t, std::string>;

// The list's filters by their names without dashes (kind, anonymity, country, max-ms, min-uptime,
// limit), from value(name); nothing, with message set, for a value that is not one of theirs.
std::optional<pool::ProxyFilter> ReadPoolFilter(
    const std::function<std::optional<std::string>(std::string_view name)>& value, std::string& message);

// {ip, port, kind, user, source, state, firstSeen, lastChecked, lastPassed, checks, passes,
// checks24h, passes24h, medianMs, anonymity, exitIp, exitLocation, lastFailure}: times in ISO 8601
// UTC and null when never; anonymity, exit and medianMs null when unknown, lastFailure null after a
// pass; user null without credentials (the password is never shown).
nlohmann::json PoolRowJson(const pool::ProxyRecord& record, const SourceNames& sources, pool::TimeMs now);

// The same fields as CSV (RFC 4180), a header line first.
void PrintPoolCsv(std::ostream& out, std::span<const pool::ProxyRecord> rows, const SourceNames& sources,
    pool::TimeMs now);
// A table for the terminal.
void PrintPoolTable(std::ostream& out, std::span<const pool::ProxyRecord> rows, pool::TimeMs now);
// "socks5 127.0.0.1 1080" as proxychains' [ProxyList] reads it (socks4, socks5, http).
std::string ProxychainsLine(const pool::ProxyRecord& record);
// "127.0.0.1:1080", "[::1]:1080".
std::string PlainLine(const pool::ProxyRecord& record);

} // namespace cli
