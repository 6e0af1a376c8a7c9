// GBK conversion on glibc iconv, line splitting and boundary-safe copies.
#include "common/Text.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace common {

namespace {

class Iconv
{
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; returns false at the first unconvertible or incomplete sequence,
    // leaving in/inLeft at that sequence.
    bool convert(const char*& in, std::size_t& inLeft, std::string& out)
    {
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            char* inPtr = const_cast<char*>(in);
            std::size_t rc = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            in = inPtr;
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (rc == static_cast<std::size_t>(-1) && errno != E2BIG)
                return false;
        }
        return true;
    }

private:
    iconv_t m_cd;
};

} // namespace

std::string GbkToUtf8(std::string_view gbk)
{
    std::string out;
    out.reserve(gbk.size() * 3 / 2);
    Iconv cd("UTF-8", "GBK");
    if (!cd.valid()) {
        // Without the converter keep ASCII and mark the rest, rather than emit invalid UTF-8.
        for (unsigned char c : gbk)
            out += c < 0x80 ? static_cast<char>(c) : '?';
        return out;
    }
    const char* in = gbk.data();
    std::size_t left = gbk.size();
    while (!cd.convert(in, left, out)) {
        out += "\xEF\xBF\xBD"; // U+FFFD for the byte iconv could not take
        ++in;
        --left;
    }
    return out;
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8)
{
    Iconv cd("GBK", "UTF-8");
    if (!cd.valid())
        return std::nullopt;
    std::string out;
    const char* in = utf8.data();
    std::size_t left = utf8.size();
    if (!cd.convert(in, left, out))
        return std::nullopt;
    return out;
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
