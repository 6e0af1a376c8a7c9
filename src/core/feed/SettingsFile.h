// The settings file "Norvane.dat": an LZW container of the settings text that the last feed sent.
//
// Its lines end at CR LF, LF or CR; the first is the data URL, the second-to-last the forum link,
// the last the home page link. A text of six lines or more may name the publisher's judge in its
// fourth line, which then lies between the data URL and the links. A middle line
// "judge-key BASE64" carries the judge's public key; it does not count in that layout. Texts stay
// GBK bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Bytes.h"
#include "common/Result.h"
#include "platform/Files.h"

namespace feed {

// One name for reading and writing, so that the file written is the file read on any file system.
constexpr std::string_view kSettingsFileName = "Norvane.dat";

struct SettingsFile
{
    std::string dataUrl;
    std::string forumUrl;
    std::string homeUrl;
};

// The settings in a settings text (up to its first zero byte), or nothing when it has fewer than
// two lines. With exactly two lines the first is both dataUrl and forumUrl.
std::optional<SettingsFile> ParseSettingsText(std::string_view text);

constexpr std::string_view kJudgeKeyPrefix = "judge-key ";

// The judge a settings text names: its fourth line when it has at least six lines, else empty
// (with fewer, the fourth line is the forum or the home link). Judge-key lines are not counted.
std::string SettingsJudgeUrl(std::string_view text);

// The text after "judge-key " on the first middle line (neither the first nor one of the last
// two) that starts with it, else empty. Not checked here: it is whatever the feed sent.
std::string SettingsJudgeKey(std::string_view text);

// The settings lines with one judge-key line for keyBase64, in place of any they had: before the
// forum link, so the data URL, the judge line and the links keep their places. Two lines (the
// data URL doubling as the forum link) become data URL, key, data URL, home link. Fewer than two
// lines are no settings text and come back as they are.
std::vector<std::string> WithJudgeKeyLine(std::vector<std::string> lines, std::string_view keyBase64);

// The settings file's text (up to its first zero byte), or nothing where ReadSettingsFile gives
// nothing.
std::optional<std::string> ReadSettingsText(
    const std::string& path, platform::Files& files = platform::SystemFiles());

// Reads the settings file at path. A file that is missing, unreadable, empty, not an intact
// container of either method, or holds fewer than two lines gives nothing: the caller's defaults
// apply. Thread-safe.
std::optional<SettingsFile> ReadSettingsFile(
    const std::string& path, platform::Files& files = platform::SystemFiles());

// Replaces the file at path (or the file its links lead to) with an LZW container (at most size
// + 32 bytes) of siteBytes, synced, in one step (common::WriteFile), so a crash, a kill or a full
// disk leaves the old file or the new one. The error names path with the system's message. REQUIRES: siteBytes.size() <= 64 MiB.
// Thread-safe for different paths.
common::Status WriteSettingsFile(
    const std::string& path, common::ByteView siteBytes, platform::Files& files = platform::SystemFiles());

} // namespace feed
