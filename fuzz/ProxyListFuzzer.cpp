// A user's proxy list on arbitrary bytes: the first byte picks the default kind (or auto) and
// whether the bytes are decoded as a file's first. Whatever the file holds, every proxy taken is
// named by its own line with a port 1..65535, a host of its form and credentials that fit the
// protocol; bad lines are named in order with short printable reasons; a proxy shown without its
// password reads back as itself; nothing passes the list's bounds.
#include "proxy/ProxyAddress.h"
#include "proxy/Socks.h"
#include "tester/ProxyList.h"
#include "support/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::optional<proxy::ProxyKind> kKinds[] = { proxy::ProxyKind::Socks4, proxy::ProxyKind::Socks4a,
    proxy::ProxyKind::Socks5, proxy::ProxyKind::Http, std::nullopt };

void checkLine(std::string_view line)
{
    const proxy::LineParse parse = proxy::ParseProxyLine(line);
    if (parse.status != proxy::LineParse::Status::Proxy)
        return;
    const proxy::ProxyAddress& a = parse.address;
    FUZZ_CHECK(a.port != 0);
    FUZZ_CHECK(a.user.size() <= proxy::kMaxCredential && a.password.size() <= proxy::kMaxCredential);
    FUZZ_CHECK(a.user.find('\0') == std::string::npos && a.password.find('\0') == std::string::npos);
    FUZZ_CHECK(proxy::ClassifyHost(a.host) == a.form);
    if (!a.password.empty() || !a.kind)
        return;
    const proxy::LineParse again = proxy::ParseProxyLine(proxy::DisplayAddress(*a.kind, a));
    FUZZ_CHECK(again.status == proxy::LineParse::Status::Proxy);
    FUZZ_CHECK(again.address.kind == a.kind && again.address.host == a.host && again.address.port == a.port);
    FUZZ_CHECK(again.address.user == a.user && again.address.password.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::optional<proxy::ProxyKind> kind = kKinds[data[0] % std::size(kKinds)];
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string decoded;
    if (data[0] & 0x80) {
        auto result = proxy::DecodeListText(text);
        if (!result)
            return 0;
        decoded = std::move(*result);
        text = decoded;
    }
    const tester::ProxyList list = tester::ParseProxyList(text, kind);
    FUZZ_CHECK(list.proxies.size() <= tester::kMaxListProxies);
    std::uint64_t lastLine = 0;
    for (const auto& p : list.proxies) {
        FUZZ_CHECK(p.entry.port >= 1 && p.entry.port <= 65535);
        FUZZ_CHECK(p.id > lastLine);
        lastLine = p.id;
        FUZZ_CHECK(p.entry.status == tester::psPending);
        FUZZ_CHECK(p.autoKind == !p.protocol);
        FUZZ_CHECK(p.autoKind ? !kind.has_value() : p.kind == tester::FeedKindOf(*p.protocol));
        // A name or IPv6 address goes by host; an IPv4 one by entry.ip alone.
        if (!p.host.empty())
            FUZZ_CHECK(p.entry.ip == 0 && proxy::ClassifyHost(p.host) != proxy::HostForm::Ipv4);
    }
    std::size_t lastError = 0;
    for (const auto& e : list.errors) {
        FUZZ_CHECK(e.line > lastError);
        lastError = e.line;
        FUZZ_CHECK(!e.reason.empty() && e.reason.size() <= 120);
        for (const char c : e.reason)
            FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    }
    // Each line alone, up to a few, for what a list does not show: the address itself.
    std::size_t lines = 0;
    for (std::size_t at = 0; at <= text.size() && lines < 64; ++lines) {
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        checkLine(text.substr(at, end - at));
        at = end + 1;
    }
    return 0;
}
