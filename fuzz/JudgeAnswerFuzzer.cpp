// The judge's answer on arbitrary bytes, two ways:
//  - the input is a body: ParseJudgeAnswer takes only the exact shape FormatJudgeAnswer writes, so a
//    parsed answer formats back to the very same bytes before its sig line, within the bounds, and
//    the sig line (when there is one) is the canonical base64 of its signature;
//  - the input is what a client sent (a peer, then name/value pairs split at NUL bytes): whatever it
//    holds, the formatted answer parses and gives back the headers it kept.
#include "common/Base64.h"
#include "verify/Judge.h"
#include "support/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> splitAtNul(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find('\0', begin);
        parts.push_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos)
            return parts;
        begin = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto parsed = verify::ParseJudgeAnswer(input)) {
        FUZZ_CHECK(parsed->headers.size() <= verify::kMaxJudgeHeaders);
        FUZZ_CHECK(parsed->signedLength <= verify::kMaxSignedJudgeBody);
        FUZZ_CHECK(parsed->nonce.empty() || verify::IsNonce(parsed->nonce));
        FUZZ_CHECK(verify::FormatJudgeAnswer(*parsed) == input.substr(0, parsed->signedLength));
        if (parsed->signature.empty())
            FUZZ_CHECK(parsed->signedLength == input.size());
        else
            FUZZ_CHECK(input.substr(parsed->signedLength) == "sig " + common::EncodeBase64(parsed->signature) + "\n");
    }

    const auto parts = splitAtNul(input);
    verify::JudgeAnswer sent;
    sent.peer = "127.0.0.1";
    // The first part, when it is a nonce, is the client's.
    if (!parts.empty() && verify::IsNonce(parts[0]))
        sent.nonce = std::string(parts[0]);
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        sent.headers.push_back({std::string(parts[i]), std::string(parts[i + 1])});
    const std::string body = verify::FormatJudgeAnswer(sent);
    const auto back = verify::ParseJudgeAnswer(body);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->peer == sent.peer);
    FUZZ_CHECK(back->nonce == sent.nonce);
    FUZZ_CHECK(body.size() <= verify::kMaxSignedJudgeBody);
    FUZZ_CHECK(back->headers.size() <= verify::kMaxJudgeHeaders);
    FUZZ_CHECK(back->headers.size() <= sent.headers.size());
    for (const auto& header : back->headers)
        FUZZ_CHECK(7 + header.name.size() + 2 + header.value.size() <= verify::kMaxJudgeLine);
    FUZZ_CHECK(verify::FormatJudgeAnswer(*back) == body);
    return 0;
}
