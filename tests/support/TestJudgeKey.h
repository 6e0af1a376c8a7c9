// One P-256 key for the tests, made once with the openssl tool, and a signature it made, so that
// both sides of the signature layer are checked against something other than themselves:
//   openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem
//   openssl pkey -in key.pem -pubout -outform DER | base64 -w0
//   printf 'norvane-judge 1\nnonce 00112233445566778899aabbccddeeff\npeer 127.0.0.2\n' > msg
//   openssl dgst -sha256 -sign key.pem msg | base64 -w0
#pragma once

#include <string_view>

namespace testing_support {

inline constexpr std::string_view kTestKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg36rmGdozviuTi9A7\n"
    "NbxdRVLlLZMrIFTOgaa7kFk6oWWhRANCAAS1JDByLrHgoogPQWV6MQheWKLlX/NB\n"
    "LN+VAc0XuCA3DMzit/IQqfwMlHTVsQsS66g+F5Ydjvk/60fdpxivHARE\n"
    "-----END PRIVATE KEY-----\n";

inline constexpr std::string_view kTestPublicKey
    = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEtSQwci6x4KKID0FlejEIXlii5V/zQSzflQHNF7ggNwzM4rfyEKn8DJR01bELEuuoPheWHY75P+tH3acYrxwERA==";

inline constexpr std::string_view kTestMessage = "norvane-judge 1\nnonce 00112233445566778899aabbccddeeff\npeer 127.0.0.2\n";

inline constexpr std::string_view kTestSignature
    = "MEQCICzYYRk6HLqoVXLeJSi6slhzqzOaWFwqJ5N/wsEY/Z26AiA+9AR5oaQtLoewThkM0qzQuB0fk2ukVulrLYyCKhNEpQ==";

} // namespace testing_support
