// GBK text helpers: the formats store GBK bytes; UTF-8 is only for screens, terminals and JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// GBK bytes to UTF-8, through a converter each thread opens once. A byte sequence that is not GBK
// becomes U+FFFD; never fails. Thread-safe.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK bytes, or nothing when the input is not UTF-8 or holds a character GBK lacks.
// Thread-safe.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// The longest prefix of text, at most maxBytes long, that ends on a GBK character boundary.
// A lead byte (0x81..0xFE) and the byte after it are one character.
std::size_t GbkPrefixLength(std::string_view text, std::size_t maxBytes);

// Copies text into dst as a NUL-terminated string, cut at a GBK boundary to fit capacity - 1 bytes.
// REQUIRES: capacity > 0.
void CopyGbkText(char* dst, std::size_t capacity, std::string_view text);

// The text up to its first zero byte (all of it when there is none).
std::string_view UpToNul(std::string_view text);

// Splits at CR LF, a lone LF or a lone CR. A break at the very end starts no further line;
// an empty line between two breaks counts; an empty text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text);

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

} // namespace common
