// TextCodec on iconv: the two converters are opened once per codec and reset between calls.
#include "platform/TextCodec.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

class Converter
{
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != kNoConverter; }

    // Starts a new text: no shift state carries over from the last call, whatever ended it.
    void reset() { iconv(m_cd, nullptr, nullptr, nullptr, nullptr); }

    // Converts as much as it can; returns false at the first unconvertible or incomplete sequence,
    // leaving in/inLeft at that sequence.
    bool convert(const char*& in, std::size_t& inLeft, std::string& out)
    {
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            char* inPtr = const_cast<char*>(in);
            const std::size_t rc = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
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

class IconvTextCodec final : public TextCodec
{
public:
    std::string gbkToUtf8(std::string_view gbk) override
    {
        std::string out;
        out.reserve(gbk.size() * 3 / 2);
        if (!m_toUtf8.valid()) {
            // Without the converter keep ASCII and mark the rest, rather than emit invalid UTF-8.
            for (unsigned char c : gbk)
                out += c < 0x80 ? static_cast<char>(c) : '?';
            return out;
        }
        m_toUtf8.reset();
        const char* in = gbk.data();
        std::size_t left = gbk.size();
        while (!m_toUtf8.convert(in, left, out)) {
            out += "\xEF\xBF\xBD"; // U+FFFD for the byte iconv could not take
            ++in;
            --left;
            m_toUtf8.reset();
        }
        return out;
    }

    std::optional<std::string> utf8ToGbk(std::string_view utf8) override
    {
        if (!m_toGbk.valid())
            return std::nullopt;
        m_toGbk.reset();
        std::string out;
        const char* in = utf8.data();
        std::size_t left = utf8.size();
        if (!m_toGbk.convert(in, left, out))
            return std::nullopt;
        return out;
    }

private:
    Converter m_toUtf8 {"UTF-8", "GBK"};
    Converter m_toGbk {"GBK", "UTF-8"};
};

} // namespace

std::unique_ptr<TextCodec> MakeTextCodec()
{
    return std::make_unique<IconvTextCodec>();
}

} // namespace platform
