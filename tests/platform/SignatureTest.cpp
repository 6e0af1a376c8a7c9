#include "platform/Signature.h"

#include <gtest/gtest.h>

#include <set>

#include "common/Base64.h"
#include "support/TestJudgeKey.h"

namespace platform {
namespace {

using common::AsBytes;
using testing_support::kTestKeyPem;
using testing_support::kTestMessage;
using testing_support::kTestPublicKey;
using testing_support::kTestSignature;

common::Bytes decoded(std::string_view base64)
{
    auto bytes = common::DecodeBase64(base64);
    EXPECT_TRUE(bytes);
    return bytes.value_or(common::Bytes {});
}

// The vector the openssl tool made checks both sides: its signature verifies here, and a
// signature made here with its key verifies under its public key.
TEST(Signature, AgreesWithTheOpensslToolsVector)
{
    auto verifier = LoadPublicKey(decoded(kTestPublicKey));
    ASSERT_TRUE(verifier) << verifier.error().message;
    EXPECT_TRUE((*verifier)->verify(AsBytes(kTestMessage), decoded(kTestSignature)));

    auto key = LoadSigningKey(AsBytes(kTestKeyPem));
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(common::EncodeBase64((*key)->publicKey()), kTestPublicKey);
    auto signature = (*key)->sign(AsBytes(kTestMessage));
    ASSERT_TRUE(signature) << signature.error().message;
    EXPECT_LE(signature->size(), kMaxSignatureBytes);
    EXPECT_TRUE((*verifier)->verify(AsBytes(kTestMessage), *signature));
    // The key written out reads back as the same key.
    auto again = LoadSigningKey(AsBytes((*key)->privateKeyPem()));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ((*again)->publicKey(), (*key)->publicKey());
}

TEST(Signature, AnyChangeToMessageOrSignatureFails)
{
    auto verifier = LoadPublicKey(decoded(kTestPublicKey));
    ASSERT_TRUE(verifier);
    const common::Bytes signature = decoded(kTestSignature);
    std::string message(kTestMessage);
    message[message.size() - 2] ^= 1; // 127.0.0.2 to 127.0.0.3
    EXPECT_FALSE((*verifier)->verify(AsBytes(message), signature));
    for (std::size_t i = 0; i < signature.size(); ++i) {
        common::Bytes flipped = signature;
        flipped[i] ^= 0x01;
        EXPECT_FALSE((*verifier)->verify(AsBytes(kTestMessage), flipped)) << "byte " << i;
    }
    common::Bytes longer = signature;
    longer.push_back(0);
    EXPECT_FALSE((*verifier)->verify(AsBytes(kTestMessage), longer));
    EXPECT_FALSE((*verifier)->verify(AsBytes(kTestMessage), {}));
    EXPECT_FALSE((*verifier)->verify(AsBytes(kTestMessage), common::Bytes(200, 0x30)));
}

TEST(Signature, AFreshKeyVerifiesOnlyUnderItself)
{
    auto key = GenerateSigningKey();
    ASSERT_TRUE(key) << key.error().message;
    auto own = LoadPublicKey((*key)->publicKey());
    auto other = LoadPublicKey(decoded(kTestPublicKey));
    ASSERT_TRUE(own);
    ASSERT_TRUE(other);
    auto signature = (*key)->sign(AsBytes("peer 127.0.0.2\n"));
    ASSERT_TRUE(signature);
    EXPECT_TRUE((*own)->verify(AsBytes("peer 127.0.0.2\n"), *signature));
    EXPECT_FALSE((*other)->verify(AsBytes("peer 127.0.0.2\n"), *signature));
    EXPECT_NE((*key)->privateKeyPem().find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
}

TEST(Signature, RefusesWhatIsNoP256Key)
{
    const common::Bytes spki = decoded(kTestPublicKey);
    common::Bytes cut(spki.begin(), spki.end() - 1);
    common::Bytes trailing = spki;
    trailing.push_back(0);
    common::Bytes otherCurve = spki;
    otherCurve[24] ^= 1; // the last byte of the prime256v1 OID
    // An ed25519 public key (SubjectPublicKeyInfo, RFC 8410's example).
    const common::Bytes ed25519 = decoded("MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=");
    for (const auto& bad : { common::Bytes {}, cut, trailing, otherCurve, ed25519, common::Bytes(91, 0x30) })
        EXPECT_FALSE(LoadPublicKey(bad));

    std::string pem(kTestKeyPem);
    pem[40] = pem[40] == 'A' ? 'B' : 'A';
    for (const std::string_view bad : { std::string_view(""), std::string_view("not a key"), std::string_view(pem),
             std::string_view("-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n") })
        EXPECT_FALSE(LoadSigningKey(AsBytes(bad))) << bad;
}

TEST(Signature, RandomBytesDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::uint8_t bytes[16] = {};
        ASSERT_TRUE(FillRandom(bytes));
        seen.insert(common::EncodeHex(bytes));
    }
    EXPECT_EQ(seen.size(), 8u);
}

} // namespace
} // namespace platform
