#include "feed/SettingsFile.h"

#include "common/File.h"
#include "common/Text.h"
#include "feed/LzwCodec.h"

namespace feed {

namespace {

// The settings text comes from a feed, which is at most 64 MiB; so is the text.
constexpr std::int32_t kMaxSettingsLength = 64 << 20;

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
    const auto lines = common::SplitLines(common::UpToNul(text));
    return lines.size() >= 6 ? std::string(lines[3]) : std::string();
}

std::optional<std::string> ReadSettingsText(const std::string& path, platform::Files& files)
{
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
