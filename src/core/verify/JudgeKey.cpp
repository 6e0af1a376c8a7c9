#include "verify/JudgeKey.h"

#include <string>

#include "common/Base64.h"

namespace verify {

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

common::Result<std::shared_ptr<const platform::SignatureVerifier>> ParseJudgeKey(std::string_view text)
{
    using common::ErrorCode;
    using common::MakeError;
    if (text.size() > kMaxJudgeKeyText)
        return MakeError(ErrorCode::InvalidArgument, "the judge's key is too long for a P-256 public key");
    if (const auto begin = text.find(kPemBegin); begin != std::string_view::npos) {
        const auto end = text.find(kPemEnd, begin);
        if (end == std::string_view::npos)
            return MakeError(ErrorCode::InvalidArgument, "the judge's key has a PEM block without its end");
        text = text.substr(begin + kPemBegin.size(), end - begin - kPemBegin.size());
    }
    std::string base64;
    for (const char c : text)
        if (!isSpace(c))
            base64 += c;
    const auto der = common::DecodeBase64(base64);
    if (!der || der->empty())
        return MakeError(ErrorCode::InvalidArgument, "the judge's key is not base64");
    auto key = platform::LoadPublicKey(*der);
    if (!key)
        return MakeError(ErrorCode::InvalidArgument, "the judge's key is " + key.error().message);
    return std::shared_ptr<const platform::SignatureVerifier>(std::move(*key));
}

} // namespace verify
