// The verdict on whatever a proxy brings back. The input is one finished transfer:
//   byte 0     the transport's error (mod the number of errors)
//   bytes 1-2  the HTTP status, big-endian
//   byte 3     bit 0: the body was cut at the cap; bit 1: the judge's key is known (the test key)
//   then       our own address up to the first LF, and the body after it
// The check's nonce is a fixed one. Whatever the input holds, a pass needs a 200 body that was not
// cut, parses as the judge's answer and repeats the nonce, and, with the key known, carries a
// signature that holds; its exit is that answer's peer; a failure carries a name and no exit.
#include "common/Base64.h"
#include "common/Ipv4.h"
#include "support/FuzzCheck.h"
#include "support/TestJudgeKey.h"
#include "verify/Verifier.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    platform::ProxyFetchResult result;
    result.error = static_cast<platform::FetchError>(data[0] % (static_cast<int>(platform::FetchError::Other) + 1));
    result.httpStatus = data[1] << 8 | data[2];
    result.truncated = (data[3] & 1) != 0;
    result.firstByteMs = data[3] >> 2;
    const bool keyKnown = (data[3] & 2) != 0;
    static const auto key = platform::LoadPublicKey(*common::DecodeBase64(testing_support::kTestPublicKey));
    FUZZ_CHECK(key.ok());
    constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";
    const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::size_t lineEnd = rest.find('\n');
    const std::string_view own = rest.substr(0, lineEnd);
    result.body = lineEnd == std::string_view::npos ? std::string() : std::string(rest.substr(lineEnd + 1));

    const verify::VerifyResult verdict
        = verify::ClassifyFetch(result, own, { kNonce, keyKnown ? key->get() : nullptr });
    FUZZ_CHECK(verdict.verifyMs == result.firstByteMs);
    FUZZ_CHECK(verdict.verified == (verdict.failure == verify::VerifyFailure::None));
    FUZZ_CHECK(verify::FailureName(verdict.failure).empty() == verdict.verified);
    if (!verdict.verified) {
        FUZZ_CHECK(verdict.exitIp == 0xFFFFFFFF);
        return 0;
    }
    FUZZ_CHECK(result.error == platform::FetchError::None && result.httpStatus == 200 && !result.truncated);
    const auto answer = verify::ParseJudgeAnswer(result.body);
    FUZZ_CHECK(answer.has_value());
    FUZZ_CHECK(answer->nonce == kNonce);
    FUZZ_CHECK(verdict.signedAnswer == keyKnown);
    if (keyKnown)
        FUZZ_CHECK((*key)->verify(common::AsBytes(result.body.substr(0, answer->signedLength)), answer->signature));
    FUZZ_CHECK(common::ParseDotted(answer->peer) == verdict.exitIp);
    FUZZ_CHECK(verdict.anonymity == verify::GradeAnonymity(*answer, own));
    FUZZ_CHECK(!verify::AnonymityName(verdict.anonymity).empty());
    // Transparent only when our address is somewhere in what the judge saw.
    if (verdict.anonymity == verify::Anonymity::Transparent)
        FUZZ_CHECK(!own.empty() && result.body.find(own) != std::string::npos);
    return 0;
}
