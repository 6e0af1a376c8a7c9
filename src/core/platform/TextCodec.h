// GBK (code page 936) to and from UTF-8, behind the platform layer: iconv on POSIX, the code page on
// Windows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One converter, reused across calls. Not thread-safe: one per thread.
class TextCodec
{
public:
    virtual ~TextCodec() = default;

    // GBK bytes to UTF-8. A byte sequence that is not GBK becomes U+FFFD; never fails.
    virtual std::string gbkToUtf8(std::string_view gbk) = 0;
    // UTF-8 to GBK bytes, or nothing when the input is not UTF-8 or holds a character GBK lacks.
    virtual std::optional<std::string> utf8ToGbk(std::string_view utf8) = 0;
};

std::unique_ptr<TextCodec> MakeTextCodec();

} // namespace platform
