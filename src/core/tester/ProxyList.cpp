#include "tester/ProxyList.h"

#include "common/Ipv4.h"
#include "common/Text.h"
#include "net/Address.h"

namespace tester {

feed::ProxyKind FeedKindOf(proxy::ProxyKind kind)
{
    return kind == proxy::ProxyKind::Http ? feed::ProxyKind::Http : feed::ProxyKind::Socks5;
}

ProxyList ParseProxyList(std::string_view text, std::optional<proxy::ProxyKind> defaultKind)
{
    ProxyList list;
    const auto lines = common::SplitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::size_t number = n + 1;
        proxy::LineParse parse = proxy::ParseProxyLine(lines[n]);
        if (parse.status == proxy::LineParse::Status::Blank)
            continue;
        if (parse.status == proxy::LineParse::Status::Refused) {
            list.errors.push_back({ number, std::move(parse.reason) });
            continue;
        }
        if (list.proxies.size() >= kMaxListProxies) {
            list.tooMany = true;
            break;
        }
        proxy::ProxyAddress& address = parse.address;
        CheckCandidate candidate;
        candidate.id = number;
        list.anyScheme = list.anyScheme || address.kind.has_value();
        candidate.protocol = address.kind ? address.kind : defaultKind;
        candidate.autoKind = !candidate.protocol;
        candidate.kind = candidate.protocol ? FeedKindOf(*candidate.protocol) : feed::ProxyKind::Socks5;
        candidate.entry.port = address.port;
        if (address.form == proxy::HostForm::Ipv4) {
            const auto ip = common::ParseDotted(address.host);
            candidate.entry.ip = ip.value_or(0);
            candidate.entry.ipKey = net::SwapBytes(candidate.entry.ip);
        } else {
            candidate.host = std::move(address.host);
        }
        candidate.user = std::move(address.user);
        candidate.password = std::move(address.password);
        list.proxies.push_back(std::move(candidate));
    }
    return list;
}

ProxyList ParseProxyList(std::string_view text, feed::ProxyKind defaultKind)
{
    return ParseProxyList(text, defaultKind == feed::ProxyKind::Socks5 ? proxy::ProxyKind::Socks5 : proxy::ProxyKind::Http);
}

} // namespace tester
