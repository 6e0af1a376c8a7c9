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

std::optional<SettingsFile> ReadSettingsFile(const std::string& path)
{
    auto bytes = common::ReadWholeFile(path, kMaxSettingsLength + 64);
    if (!bytes || bytes->empty())
        return std::nullopt;
    // LzwUnpack refuses a truncated or corrupt stream instead of handing back a zero-filled tail.
    auto text = LzwUnpack(*bytes, kMaxSettingsLength);
    if (!text)
        return std::nullopt;
    return ParseSettingsText(common::AsText(*text));
}

common::Status WriteSettingsFile(const std::string& path, common::ByteView siteBytes)
{
    return common::WriteFile(path, LzwPack(siteBytes));
}

} // namespace feed
