// The endpoint's client-side parsers on arbitrary bytes: the first byte picks the parser. Each
// answer stays within the bytes given, a finished message parses the same from exactly the bytes
// it took, every proper prefix of it needs more, and what it yields is within its bounds.
#include "endpoint/ClientProtocol.h"
#include "endpoint/TargetPolicy.h"
#include "endpoint/UserName.h"
#include "support/FuzzCheck.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace endpoint;

void checkTarget(const Target& target)
{
    FUZZ_CHECK(IsValidHost(target.host));
    FUZZ_CHECK(target.port != 0);
    (void)ScopeOf(target.host);
}

// A finished parse is the same from its own bytes, and no prefix of those is finished already.
template <typename Parse>
void checkStreaming(Parse parse, std::string_view bytes)
{
    const auto whole = parse(bytes);
    FUZZ_CHECK(whole.consumed <= bytes.size());
    if (whole.state != ParseState::Done) {
        FUZZ_CHECK(whole.consumed == 0);
        return;
    }
    FUZZ_CHECK(whole.consumed > 0);
    const auto exact = parse(bytes.substr(0, whole.consumed));
    FUZZ_CHECK(exact.state == ParseState::Done && exact.consumed == whole.consumed);
    // Prefixes: a few, so that long inputs stay fast.
    for (std::size_t n = 0; n < whole.consumed; n += 1 + whole.consumed / 64)
        FUZZ_CHECK(parse(bytes.substr(0, n)).state != ParseState::Done);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        checkStreaming(ParseSocks5Greeting, bytes);
        break;
    case 1: {
        checkStreaming(ParseSocks5Auth, bytes);
        const auto parsed = ParseSocks5Auth(bytes);
        if (parsed.state == ParseState::Done)
            FUZZ_CHECK(parsed.message.user.size() <= 255 && parsed.message.password.size() <= 255);
        break;
    }
    case 2: {
        checkStreaming(ParseSocks5Request, bytes);
        const auto parsed = ParseSocks5Request(bytes);
        if (parsed.state == ParseState::Done)
            checkTarget(parsed.message);
        break;
    }
    case 3: {
        checkStreaming(ParseHttpRequest, bytes);
        const auto parsed = ParseHttpRequest(bytes);
        if (parsed.state == ParseState::NeedMore)
            FUZZ_CHECK(bytes.size() < kMaxHttpHeader);
        if (parsed.state != ParseState::Done)
            break;
        FUZZ_CHECK(parsed.consumed <= kMaxHttpHeader);
        const auto& request = parsed.message;
        if (request.kind != HttpRequestKind::Local)
            checkTarget(request.target);
        if (request.kind == HttpRequestKind::Forward) {
            const std::string_view head = request.forwardHead;
            FUZZ_CHECK(head.ends_with("Connection: close\r\n\r\n"));
            FUZZ_CHECK(head.find("\r\n\r\n") == head.size() - 4);
            // Every line ends in CR LF, none is the client's Proxy-Authorization, none holds a
            // control byte that would split it at the origin.
            for (std::size_t at = 0; at + 2 < head.size();) {
                const auto end = head.find("\r\n", at);
                FUZZ_CHECK(end != std::string_view::npos);
                const std::string_view line = head.substr(at, end - at);
                std::string lowered(line.substr(0, 20));
                for (char& c : lowered)
                    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                FUZZ_CHECK(!lowered.starts_with("proxy-authorization:"));
                for (char c : line)
                    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
                at = end + 2;
            }
        }
        break;
    }
    case 4: {
        const auto options = ParseUserOptions(bytes);
        FUZZ_CHECK(options.session.size() <= kMaxSessionName);
        FUZZ_CHECK(options.country.empty() || options.country.size() == 2);
        FUZZ_CHECK(options.valid || (options.session.empty() && options.country.empty()));
        (void)ScopeOf(bytes);
        if (const auto decoded = DecodeBase64(bytes))
            FUZZ_CHECK(EncodeBase64(*decoded) == bytes);
        break;
    }
    }
    return 0;
}
