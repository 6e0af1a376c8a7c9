/*
 * Checks the Base64 encoder and decoder against each other and against fixed vectors, then the
 * decoder's refusals and the hex encoder's digits.
 */
#include "common/Base64.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Base64, RoundTripsTheRfcVectors)
{
    // RFC 4648, section 10.
    const std::pair<std::string_view, std::string_view> kVectors[] = {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" },
    };
    for (const auto& [plain, encoded] : kVectors) {
        SCOPED_TRACE(std::string(plain));
        EXPECT_EQ(EncodeBase64(AsBytes(plain)), encoded);
        const auto decoded = DecodeBase64(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(AsText(*decoded), plain);
    }
    // 256 is 85 groups of three and one byte over, so this also ends in padding.
    const Bytes all = [] {
        Bytes b;
        for (int i = 0; i < 256; ++i)
            b.push_back(static_cast<std::uint8_t>(i));
        return b;
    }();
    EXPECT_EQ(*DecodeBase64(EncodeBase64(all)), all);
}

TEST(Base64, RefusesEveryTextThatIsNotCanonical)
{
    // "Zh==" carries the bits of "f" like "Zg==", but h is 33 (100001) and its four unused low
    // bits are not zero.
    for (const std::string_view text : { "Zg=", "Zg", "Zm9vY", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm 9v",
             "Zm9v\n", "Zm9-", "Zm9_", "Z=9v", "Zm\0v" }) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(DecodeBase64(text));
    }
}

TEST(Base64, HexIsLowerCaseTwoDigitsAByte)
{
    // 0x00 and 0x0F show that leading zeros are kept.
    const Bytes bytes = { 0x00, 0x0F, 0xA5, 0xFF };
    EXPECT_EQ(EncodeHex(bytes), "000fa5ff");
}

} // namespace
} // namespace common
