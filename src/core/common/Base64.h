// Base64 (RFC 4648, section 4: the standard alphabet with padding) for keys and signatures in text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/Bytes.h"

namespace common {

std::string EncodeBase64(ByteView bytes);

// The bytes text encodes, or nothing when it is not canonical base64: a length that is not a
// multiple of four, a byte outside the alphabet (whitespace included), padding other than one or
// two '=' at the very end, or pad bits that are not zero. So each byte string has one text only.
std::optional<Bytes> DecodeBase64(std::string_view text);

// Lower-case hexadecimal, two digits a byte.
std::string EncodeHex(ByteView bytes);

} // namespace common
