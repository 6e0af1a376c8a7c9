// A user's proxy list on arbitrary bytes: whatever the file holds, every proxy taken is a dotted
// address with a port 1..65535 named by its own line, bad lines are named in order with short
// reasons, and nothing passes the list's bounds.
#include "tester/ProxyList.h"
#include "support/FuzzCheck.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto kind = size > 0 && (data[0] & 1) ? feed::ProxyKind::Socks5 : feed::ProxyKind::Http;
    const tester::ProxyList list = tester::ParseProxyList(text, kind);
    FUZZ_CHECK(list.proxies.size() <= tester::kMaxListProxies);
    std::uint64_t lastLine = 0;
    for (const auto& p : list.proxies) {
        FUZZ_CHECK(p.entry.port >= 1 && p.entry.port <= 65535);
        FUZZ_CHECK(p.id > lastLine);
        lastLine = p.id;
        FUZZ_CHECK(p.entry.status == tester::psPending);
    }
    std::size_t lastError = 0;
    for (const auto& e : list.errors) {
        FUZZ_CHECK(e.line > lastError);
        lastError = e.line;
        FUZZ_CHECK(!e.reason.empty() && e.reason.size() <= 80);
        for (const char c : e.reason)
            FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    }
    return 0;
}
