// What a proxy answers, on arbitrary bytes: the first byte picks the parser (SOCKS4, the SOCKS5
// method choice with and without a password offered, its password verdict, its CONNECT reply, an
// HTTP proxy's head). A finished reply parses the same from exactly the bytes it took, every
// proper prefix of it needs more, a reply that needs more names a length past what came, and a
// grant is only ever a finished reply.
#include "proxy/HttpProxy.h"
#include "proxy/Socks.h"
#include "support/FuzzCheck.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace proxy;

template <typename Parse>
void checkStreaming(Parse parse, std::string_view bytes)
{
    const ReplyParse whole = parse(bytes);
    switch (whole.status) {
    case ParseStatus::NeedMore:
        FUZZ_CHECK(whole.need > bytes.size());
        return;
    case ParseStatus::Bad:
        FUZZ_CHECK(whole.error == TunnelError::BadReply);
        return;
    case ParseStatus::Done:
        break;
    }
    FUZZ_CHECK(whole.need > 0 && whole.need <= bytes.size());
    const ReplyParse own = parse(bytes.substr(0, whole.need));
    FUZZ_CHECK(own.status == ParseStatus::Done && own.need == whole.need);
    FUZZ_CHECK(own.error == whole.error && own.code == whole.code);
    // Every proper prefix is a correct start; checking them all is quadratic, so a few.
    for (const std::size_t cut : { std::size_t(0), std::size_t(1), whole.need / 2, whole.need - 1 }) {
        if (cut >= whole.need)
            continue;
        const ReplyParse part = parse(bytes.substr(0, cut));
        FUZZ_CHECK(part.status == ParseStatus::NeedMore);
        FUZZ_CHECK(part.need > cut && part.need <= whole.need);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0:
        checkStreaming(ParseSocks4Reply, bytes);
        break;
    case 1:
    case 2: {
        const bool offered = data[0] % 6 == 2;
        checkStreaming([offered](std::string_view b) { return ParseSocks5Method(b, offered); }, bytes);
        // A method we did not offer is never taken as granted.
        const ReplyParse method = ParseSocks5Method(bytes, offered);
        if (method.status == ParseStatus::Done && method.error == TunnelError::None)
            FUZZ_CHECK(method.code == 0 || (offered && method.code == 2));
        break;
    }
    case 3:
        checkStreaming(ParseSocks5AuthReply, bytes);
        break;
    case 4: {
        checkStreaming(ParseSocks5Reply, bytes);
        const ReplyParse reply = ParseSocks5Reply(bytes);
        if (reply.status == ParseStatus::Done && reply.error == TunnelError::None)
            FUZZ_CHECK(reply.code == 0);
        break;
    }
    case 5: {
        // A small bound, so heads that run past it are reached too.
        const std::size_t maxHead = 64 + data[0] % 7 * 64;
        checkStreaming([maxHead](std::string_view b) { return ParseHttpHead(b, maxHead); }, bytes);
        const ReplyParse head = ParseHttpHead(bytes, maxHead);
        if (head.status == ParseStatus::Done)
            FUZZ_CHECK(head.code >= 100 && head.code <= 999 && head.need <= maxHead + 4);
        // A head that never ends is refused at the bound, not waited on for ever.
        if (head.status == ParseStatus::NeedMore)
            FUZZ_CHECK(bytes.size() < maxHead);
        break;
    }
    }
    return 0;
}
