// GBK conversion through the platform's codec, line splitting and boundary-safe copies.
#include "common/Text.h"

#include <cstring>
#include <memory>

#include "platform/TextCodec.h"

namespace common {

namespace {

// One converter per thread for the whole run: opening one costs far more than a short text's
// conversion, and callers convert line by line.
platform::TextCodec& threadCodec()
{
    thread_local const std::unique_ptr<platform::TextCodec> codec = platform::MakeTextCodec();
    return *codec;
}

} // namespace

std::string GbkToUtf8(std::string_view gbk)
{
    return threadCodec().gbkToUtf8(gbk);
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8)
{
    return threadCodec().utf8ToGbk(utf8);
}

std::size_t GbkPrefixLength(std::string_view text, std::size_t maxBytes)
{
    std::size_t pos = 0;
    const std::size_t limit = text.size() < maxBytes ? text.size() : maxBytes;
    while (pos < limit) {
        const auto c = static_cast<unsigned char>(text[pos]);
        const std::size_t width = (c >= 0x81 && c <= 0xFE && pos + 1 < text.size()) ? 2 : 1;
        if (pos + width > limit)
            break;
        pos += width;
    }
    return pos;
}

void CopyGbkText(char* dst, std::size_t capacity, std::string_view text)
{
    const std::size_t n = GbkPrefixLength(text, capacity - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

std::string_view UpToNul(std::string_view text)
{
    const auto nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\r' || c == '\n') {
            lines.push_back(text.substr(begin, pos - begin));
            pos += (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
            begin = pos;
        } else {
            ++pos;
        }
    }
    if (begin < text.size())
        lines.push_back(text.substr(begin));
    return lines;
}

} // namespace common
