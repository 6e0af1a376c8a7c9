// TextCodec on code page 936, the system's own GBK.
#include <windows.h>

#include <climits>

#include "platform/TextCodec.h"

namespace platform {

namespace {

constexpr UINT kGbk = 936;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Each call converts at most this much, so lengths always fit the API's int.
constexpr std::size_t kChunk = 1 << 20;

bool ToWide(UINT codePage, std::string_view bytes, std::wstring& out)
{
    out.clear();
    if (bytes.empty())
        return true;
    if (bytes.size() > INT_MAX / 2)
        return false;
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(), n) == n;
}

// wide as UTF-8 (flags 0: a lone surrogate cannot come out of a GBK conversion).
void AppendUtf8(std::wstring_view wide, std::string& out)
{
    if (wide.empty())
        return;
    const int size = static_cast<int>(wide.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data() + at, n, nullptr, nullptr);
}

// The length of the GBK character that starts at text[pos]: a lead byte and its trail, else one.
std::size_t CharLength(std::string_view text, std::size_t pos)
{
    const auto c = static_cast<unsigned char>(text[pos]);
    return c >= 0x81 && c <= 0xFE && pos + 1 < text.size() ? 2 : 1;
}

class WinTextCodec final : public TextCodec
{
public:
    std::string gbkToUtf8(std::string_view gbk) override
    {
        std::string out;
        out.reserve(gbk.size() * 3 / 2);
        std::size_t pos = 0;
        while (pos < gbk.size()) {
            // Chunks end on a character boundary, so no pair is split between two calls.
            std::size_t end = pos;
            while (end < gbk.size() && end - pos < kChunk)
                end += CharLength(gbk, end);
            convertChunk(gbk.substr(pos, end - pos), out);
            pos = end;
        }
        return out;
    }

    std::optional<std::string> utf8ToGbk(std::string_view utf8) override
    {
        std::string out;
        if (utf8.empty())
            return out;
        if (utf8.size() > INT_MAX / 2)
            return std::nullopt;
        if (!ToWide(CP_UTF8, utf8, m_wide))
            return std::nullopt;
        const int size = static_cast<int>(m_wide.size());
        BOOL usedDefault = FALSE;
        // No best fit: a character GBK lacks must fail, not turn into a look-alike or '?'.
        const int n
            = ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, m_wide.data(), size, nullptr, 0, nullptr, &usedDefault);
        if (n <= 0 || usedDefault)
            return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, m_wide.data(), size, out.data(), n, nullptr, &usedDefault);
        if (usedDefault)
            return std::nullopt;
        return out;
    }

private:
    void convertChunk(std::string_view gbk, std::string& out)
    {
        if (ToWide(kGbk, gbk, m_wide)) {
            AppendUtf8(m_wide, out);
            return;
        }
        // Something in the chunk is not GBK: character by character, and U+FFFD for the first byte
        // of each sequence the code page refuses, as the POSIX converter does.
        std::size_t pos = 0;
        while (pos < gbk.size()) {
            const std::size_t width = CharLength(gbk, pos);
            if (ToWide(kGbk, gbk.substr(pos, width), m_wide)) {
                AppendUtf8(m_wide, out);
                pos += width;
            } else {
                out += kReplacement;
                ++pos;
            }
        }
    }

    std::wstring m_wide;
};

} // namespace

std::unique_ptr<TextCodec> MakeTextCodec()
{
    return std::make_unique<WinTextCodec>();
}

} // namespace platform
