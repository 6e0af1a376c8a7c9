#include "tester/ProxyList.h"

#include <algorithm>
#include <cctype>

#include "common/Ipv4.h"
#include "common/Text.h"
#include "net/Address.h"

namespace tester {

namespace {

constexpr std::size_t kQuotedPrefix = 40;

std::string_view trimmed(std::string_view line)
{
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

bool takePrefix(std::string_view& text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    text.remove_prefix(prefix.size());
    return true;
}

// The line as the error quotes it: printable ASCII only, cut short.
std::string quoted(std::string_view line)
{
    std::string out;
    for (const char c : line.substr(0, kQuotedPrefix))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (line.size() > kQuotedPrefix)
        out += "...";
    return '"' + out + '"';
}

} // namespace

ProxyList ParseProxyList(std::string_view text, feed::ProxyKind defaultKind)
{
    ProxyList list;
    const auto lines = common::SplitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::size_t number = n + 1;
        if (lines[n].size() > kMaxListLine) {
            list.errors.push_back({ number, "line too long" });
            continue;
        }
        std::string_view line = trimmed(lines[n]);
        if (line.empty() || line.front() == '#')
            continue;
        CheckCandidate candidate;
        candidate.kind = defaultKind;
        candidate.id = number;
        if (takePrefix(line, "socks5://"))
            candidate.kind = feed::ProxyKind::Socks5;
        else if (takePrefix(line, "http://"))
            candidate.kind = feed::ProxyKind::Http;
        const auto colon = line.rfind(':');
        const auto ip = colon == std::string_view::npos ? std::nullopt : common::ParseDotted(line.substr(0, colon));
        const auto port = colon == std::string_view::npos ? std::nullopt : common::ParseDecimal(line.substr(colon + 1), 65535);
        if (!ip || !port || *port == 0) {
            list.errors.push_back({ number, "not ip:port: " + quoted(lines[n]) });
            continue;
        }
        if (list.proxies.size() >= kMaxListProxies) {
            list.tooMany = true;
            break;
        }
        candidate.entry.ip = *ip;
        candidate.entry.port = static_cast<std::int32_t>(*port);
        candidate.entry.ipKey = net::SwapBytes(*ip);
        list.proxies.push_back(candidate);
    }
    return list;
}

} // namespace tester
