#include "cli/PoolRows.h"

#include "cli/ProxyRows.h"
#include "common/Ipv4.h"
#include "common/Text.h"
#include "pool/Clock.h"
#include "verify/Verifier.h"

#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

namespace {

nlohmann::json timeOrNull(pool::TimeMs t)
{
    return t == 0 ? nlohmann::json(nullptr) : nlohmann::json(pool::FormatIsoUtc(t));
}

nlohmann::json textOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

std::string failureWords(const std::string& token)
{
    if (token.empty())
        return {};
    const auto failure = pool::FailureFromToken(token);
    return failure ? std::string(verify::FailureName(*failure)) : token;
}

std::string hostPort(const pool::ProxyRecord& r, char separator)
{
    const bool v6 = r.host.find(':') != std::string::npos;
    return (v6 && separator == ':' ? "[" + r.host + "]" : r.host) + separator + std::to_string(r.port);
}

std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

std::string percent(double value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%", value);
    return text;
}

} // namespace

std::optional<pool::ProxyFilter> ReadPoolFilter(
    const std::function<std::optional<std::string>(std::string_view name)>& value, std::string& message)
{
    pool::ProxyFilter filter;
    if (auto kind = value("kind")) {
        if (*kind != "http" && *kind != "socks4" && *kind != "socks4a" && *kind != "socks5") {
            message = "kind is http, socks4, socks4a or socks5";
            return std::nullopt;
        }
        filter.kind = *kind;
    }
    if (auto anonymity = value("anonymity")) {
        if (*anonymity != "elite" && *anonymity != "anonymous") {
            message = "anonymity is elite or anonymous";
            return std::nullopt;
        }
        filter.anonymity = *anonymity;
    }
    if (auto country = value("country")) {
        auto gbk = common::Utf8ToGbk(*country);
        if (!gbk || gbk->empty() || gbk->size() > 199) {
            message = "country is a text of 1 to 199 bytes that GBK can hold";
            return std::nullopt;
        }
        filter.country = *gbk;
    }
    const auto number = [&](std::string_view name, std::uint64_t max) -> std::optional<std::optional<std::uint64_t>> {
        auto text = value(name);
        if (!text)
            return std::optional<std::uint64_t> {};
        auto parsed = common::ParseDecimal(*text, max);
        if (!parsed) {
            message = std::string(name) + " is a number from 0 to " + std::to_string(max);
            return std::nullopt;
        }
        return std::optional<std::uint64_t> { *parsed };
    };
    const auto maxMs = number("max-ms", 3600000);
    const auto minUptime = number("min-uptime", 100);
    const auto limit = number("limit", 1000000);
    if (!maxMs || !minUptime || !limit)
        return std::nullopt;
    if (*maxMs)
        filter.maxMs = static_cast<std::int32_t>(**maxMs);
    if (*minUptime)
        filter.minUptime = static_cast<double>(**minUptime);
    if (*limit)
        filter.limit = static_cast<std::size_t>(**limit);
    return filter;
}

nlohmann::json PoolRowJson(const pool::ProxyRecord& r, const SourceNames& sources, pool::TimeMs now)
{
    const auto source = sources.find(r.sourceId);
    const pool::DayCounts day = pool::LastDay(r.recent, now);
    const auto median = pool::MedianMs(r.passTimes);
    return nlohmann::json {
        { "ip", r.host },
        { "port", r.port },
        { "kind", r.kind },
        { "user", textOrNull(r.user) },
        { "source", source == sources.end() ? nlohmann::json(nullptr) : nlohmann::json(source->second) },
        { "state", pool::StateName(pool::StateOf(r)) },
        { "firstSeen", timeOrNull(r.firstSeen) },
        { "lastChecked", timeOrNull(r.lastChecked) },
        { "lastPassed", timeOrNull(r.lastPassed) },
        { "checks", r.checks },
        { "passes", r.passes },
        { "checks24h", day.checks },
        { "passes24h", day.passes },
        { "medianMs", median ? nlohmann::json(*median) : nlohmann::json(nullptr) },
        { "anonymity", textOrNull(r.anonymity) },
        { "exitIp", textOrNull(r.exitIp) },
        { "exitLocation", r.exitIp.empty() ? nlohmann::json(nullptr) : nlohmann::json(common::GbkToUtf8(r.exitLocation)) },
        { "lastFailure", textOrNull(failureWords(r.lastFailure)) },
    };
}

void PrintPoolCsv(
    std::ostream& out, std::span<const pool::ProxyRecord> rows, const SourceNames& sources, pool::TimeMs now)
{
    static const char* const kFields[] = { "ip", "port", "kind", "user", "source", "state", "firstSeen", "lastChecked",
        "lastPassed", "checks", "passes", "checks24h", "passes24h", "medianMs", "anonymity", "exitIp", "exitLocation",
        "lastFailure" };
    for (std::size_t i = 0; i < std::size(kFields); ++i)
        out << (i ? "," : "") << kFields[i];
    out << "\r\n";
    for (const pool::ProxyRecord& r : rows) {
        const nlohmann::json json = PoolRowJson(r, sources, now);
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            const nlohmann::json& v = json[kFields[i]];
            out << (i ? "," : "") << csvField(v.is_null() ? std::string() : v.is_string() ? v.get<std::string>() : v.dump());
        }
        out << "\r\n";
    }
}

void PrintPoolTable(std::ostream& out, std::span<const pool::ProxyRecord> rows, pool::TimeMs now)
{
    const std::vector<std::string> captions
        = { "proxy", "state", "uptime", "median", "passes", "last passed", "anonymity", "exit", "location / failure" };
    std::vector<std::vector<std::string>> table;
    for (const pool::ProxyRecord& r : rows) {
        const pool::DayCounts day = pool::LastDay(r.recent, now);
        const auto median = pool::MedianMs(r.passTimes);
        const std::string failure = failureWords(r.lastFailure);
        table.push_back({ r.kind + "://" + hostPort(r, ':'), std::string(pool::StateName(pool::StateOf(r))),
            day.checks == 0 ? "-" : percent(pool::UptimePercent(r, now)), median ? std::to_string(*median) + " ms" : "-",
            std::to_string(r.passes) + "/" + std::to_string(r.checks), r.lastPassed ? pool::FormatIsoUtc(r.lastPassed) : "-",
            r.anonymity.empty() ? "-" : r.anonymity, r.exitIp.empty() ? "-" : r.exitIp,
            !failure.empty() ? failure : r.exitIp.empty() ? "-" : common::GbkToUtf8(r.exitLocation) });
    }
    std::vector<std::size_t> widths;
    for (const auto& c : captions)
        widths.push_back(displayWidth(c));
    for (const auto& row : table)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(row[i]));
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i)
            text += i + 1 < cells.size() ? padded(cells[i], widths[i] + 2) : cells[i];
        out << text << '\n';
    };
    line(captions);
    for (const auto& row : table)
        line(row);
}

std::string ProxychainsLine(const pool::ProxyRecord& r)
{
    // proxychains knows socks4, socks5 and http; a SOCKS4a proxy takes SOCKS4 requests too.
    const std::string kind = r.kind == "socks4a" ? "socks4" : r.kind;
    return kind + ' ' + r.host + ' ' + std::to_string(r.port);
}

std::string PlainLine(const pool::ProxyRecord& r)
{
    return hostPort(r, ':');
}

} // namespace cli
