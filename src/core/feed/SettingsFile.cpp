/*
 * Converts between settings text, its URLs and judge key, and the packed file on disk. Reading
 * unpacks the file and cuts the text at its first zero byte; the parsers then split it into lines
 * and pick them by position from either end. The three judge functions share one test for a key
 * line, so a line that WithJudgeKeyLine adds is found by SettingsJudgeKey and skipped by
 * SettingsJudgeUrl.
 */
#include "feed/SettingsFile.h"

#include "common/File.h"
#include "common/Text.h"
#include "feed/LzwCodec.h"

namespace feed {

namespace {

// The settings text comes from a feed, which is at most 64 MiB; so is the text.
constexpr std::int32_t kMaxSettingsLength = 64 << 20;

bool isMiddle(std::size_t index, std::size_t count)
{
    // Adding 2 to index, not subtracting it from count, avoids unsigned wraparound for counts
    // below 2. Of four lines only index 1 passes.
    return index > 0 && index + 2 < count;
}

template <typename Line>
bool isKeyLine(const Line& line)
{
    return std::string_view(line).starts_with(kJudgeKeyPrefix);
}

} // namespace

std::optional<SettingsFile> ParseSettingsText(std::string_view text)
{
    const auto lines = common::SplitLines(common::UpToNul(text));
    if (lines.size() < 2)
        return std::nullopt;
    return SettingsFile { std::string(lines.front()), std::string(lines[lines.size() - 2]), std::string(lines.back()) };
}

std::string SettingsJudgeUrl(std::string_view text)
{
    const auto all = common::SplitLines(common::UpToNul(text));
    std::vector<std::string_view> lines;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!(isMiddle(i, all.size()) && isKeyLine(all[i])))
            lines.push_back(all[i]);
    // Six lines including one key line leave five, so the answer is empty.
    return lines.size() >= 6 ? std::string(lines[3]) : std::string();
}

std::string SettingsJudgeKey(std::string_view text)
{
    const auto lines = common::SplitLines(common::UpToNul(text));
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (isMiddle(i, lines.size()) && isKeyLine(lines[i]))
            return std::string(lines[i].substr(kJudgeKeyPrefix.size()));
    return {};
}

std::vector<std::string> WithJudgeKeyLine(std::vector<std::string> lines, std::string_view keyBase64)
{
    if (lines.size() < 2)
        return lines;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!(isMiddle(i, lines.size()) && isKeyLine(lines[i])))
            kept.push_back(std::move(lines[i]));
    // Without the copy, end() - 2 would be begin() and the key would become the first line. A, B
    // becomes A, A, B, then A, key, A, B.
    if (kept.size() == 2)
        kept.insert(kept.begin() + 1, kept.front());
    kept.insert(kept.end() - 2, std::string(kJudgeKeyPrefix) + std::string(keyBase64));
    return kept;
}

std::optional<std::string> ReadSettingsText(const std::string& path, platform::Files& files)
{
    // The extra 64 bytes leave room for the container's overhead on a text of full length.
    auto bytes = common::ReadWholeFile(path, kMaxSettingsLength + 64, files);
    if (!bytes || bytes->empty())
        return std::nullopt;
    // LzwUnpack refuses a truncated or corrupt stream instead of handing back a zero-filled tail.
    auto text = LzwUnpack(*bytes, kMaxSettingsLength);
    if (!text)
        return std::nullopt;
    const std::string_view whole = common::UpToNul(common::AsText(*text));
    if (common::SplitLines(whole).size() < 2)
        return std::nullopt;
    // whole points into the local text, so the result must be a copy.
    return std::string(whole);
}

std::optional<SettingsFile> ReadSettingsFile(const std::string& path, platform::Files& files)
{
    const auto text = ReadSettingsText(path, files);
    return text ? ParseSettingsText(*text) : std::nullopt;
}

common::Status WriteSettingsFile(const std::string& path, common::ByteView siteBytes, platform::Files& files)
{
    return common::WriteFile(path, LzwPack(siteBytes), common::Durability::Synced, files);
}

} // namespace feed
