// The settings file on arbitrary bytes, two ways:
//  - the input is the file: ReadSettingsFile gives nothing unless it is an intact container of
//    either method, and then exactly what ParseSettingsText gives for its text;
//  - the input is the settings section: WriteSettingsFile then ReadSettingsFile gives it back as
//    parsed, in a file of at most n + 32 bytes.
// ParseSettingsText is checked against a second reading of the lines: normalise every line break
// to LF, drop one final break, split at LF.
#include "common/Text.h"
#include "fakes/MemoryFiles.h"
#include "feed/LzwCodec.h"
#include "feed/SettingsFile.h"
#include "support/FuzzCheck.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> referenceLines(std::string_view text)
{
    std::string t;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0')
            break;
        if (text[i] == '\r') {
            t += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            t += text[i];
        }
    }
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    std::vector<std::string> lines;
    if (t.empty() && (text.empty() || text[0] == '\0'))
        return lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t nl = t.find('\n', begin);
        lines.push_back(t.substr(begin, nl == std::string::npos ? std::string::npos : nl - begin));
        if (nl == std::string::npos)
            break;
        begin = nl + 1;
    }
    return lines;
}

void checkParsed(std::string_view text, const std::optional<feed::SettingsFile>& parsed)
{
    const auto lines = referenceLines(text);
    FUZZ_CHECK(parsed.has_value() == (lines.size() >= 2));
    if (!parsed)
        return;
    FUZZ_CHECK(parsed->dataUrl == lines.front());
    FUZZ_CHECK(parsed->forumUrl == lines[lines.size() - 2]);
    FUZZ_CHECK(parsed->homeUrl == lines.back());
    for (const std::string* value : {&parsed->dataUrl, &parsed->forumUrl, &parsed->homeUrl})
        FUZZ_CHECK(value->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
}

bool same(const std::optional<feed::SettingsFile>& a, const std::optional<feed::SettingsFile>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->dataUrl == b->dataUrl && a->forumUrl == b->forumUrl && a->homeUrl == b->homeUrl);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const common::ByteView input(data, size);
    const std::string_view text = common::AsText(input);
    const auto parsed = feed::ParseSettingsText(text);
    checkParsed(text, parsed);

    // The input as the file. In memory: what is checked is the reading, and a synced write to a
    // disk would make each run wait for it.
    testing_support::MemoryFiles files;
    files.put("as-file.dat", std::string(text));
    const auto read = feed::ReadSettingsFile("as-file.dat", files);
    if (size == 0) {
        FUZZ_CHECK(!read);
    } else {
        const auto unpacked = feed::LzwUnpack(input);
        FUZZ_CHECK(unpacked.ok() || !read);
        if (unpacked.ok()) {
            const auto expected = feed::ParseSettingsText(common::AsText(*unpacked));
            checkParsed(common::AsText(*unpacked), expected);
            FUZZ_CHECK(same(read, expected));
        }
    }

    // The input as the settings section a feed brought.
    const std::string written(feed::kSettingsFileName);
    FUZZ_CHECK(feed::WriteSettingsFile(written, input, files).ok());
    FUZZ_CHECK(files.get(written).value_or("").size() <= size + 32);
    FUZZ_CHECK(same(feed::ReadSettingsFile(written, files), parsed));
    return 0;
}
