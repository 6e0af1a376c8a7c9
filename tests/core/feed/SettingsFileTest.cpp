/*
 * Checks how the settings text is read from its LZW container, split into lines and written back,
 * with in-memory files in place of a disk. The first line is the data URL and the last two are the
 * forum and home links; the judge's URL and key stand between them. The tests for those two work
 * on plain text, while the others go through a whole container, including damaged ones and a write
 * that runs out of room.
 */
#include "feed/SettingsFile.h"

#include <gtest/gtest.h>

#include "fakes/MemoryFiles.h"
#include "feed/LzwCodec.h"

namespace feed {
namespace {

using testing_support::MemoryFiles;

std::string packed(const std::string& text)
{
    const auto c = LzwPack(common::AsBytes(text));
    return std::string(c.begin(), c.end());
}

std::string stored(const std::string& text)
{
    // The buffer has room for 16 bytes beyond the text, 35 for the 19-byte text below, and only
    // the n bytes that LzwCompress reports go into the result.
    common::Bytes c(text.size() + 16);
    const auto n = LzwCompress(c.data(), static_cast<std::int32_t>(c.size()),
        reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int32_t>(text.size()));
    return std::string(c.begin(), c.begin() + n);
}

// CRLF, a lone LF and a lone CR each end a line, and an ending after the last text opens no
// further line. Of two lines the first is also the last but one, so it serves as data URL and
// forum link at once. The zero-byte case passes its length because a plain literal would already
// stop at the zero.
TEST(SettingsFile, ReadsFirstAndLastTwoLines)
{
    struct Case
    {
        const char* name;
        std::string file;
        SettingsFile want;
    } cases[] = {
        { "five lines, mixed endings", packed("data\r\ntwo\nthree\rforum\r\nhome"), { "data", "forum", "home" } },
        { "stored container", stored("data\r\nforum\r\nhome\r\n"), { "data", "forum", "home" } },
        { "two lines", packed("data\nhome"), { "data", "data", "home" } },
        { "text ends at a zero byte", packed(std::string("data\r\nforum\r\nhome\0junk\r\nmore", 29)),
            { "data", "forum", "home" } },
        { "empty lines count", packed("data\n\n\n"), { "data", "", "" } },
    };
    MemoryFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.put("Norvane.dat", c.file);
        auto s = ReadSettingsFile("Norvane.dat", files);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->dataUrl, c.want.dataUrl);
        EXPECT_EQ(s->forumUrl, c.want.forumUrl);
        EXPECT_EQ(s->homeUrl, c.want.homeUrl);
    }
}

TEST(SettingsFile, NamesAJudgeOnlyInTheFourthOfSixLinesOrMore)
{
    const struct
    {
        const char* text;
        const char* judge;
        const char* forum;
    } cases[] = {
        { "data\r\n2\r\n3\r\njudge\r\nforum\r\nhome", "judge", "forum" },
        { "data\n2\n3\njudge\n5\n6\nforum\nhome", "judge", "forum" },
        // With five lines the fourth is the forum link, with four the home link: no judge.
        { "data\r\n2\r\n3\r\nforum\r\nhome", "", "forum" },
        { "data\r\n2\r\nforum\r\nhome", "", "forum" },
        // A key line takes no place in that count.
        { "data\r\n2\r\n3\r\njudge-key K\r\nforum\r\nhome", "", "forum" },
        { "data\r\njudge-key K\r\n2\r\n3\r\njudge\r\nforum\r\nhome", "judge", "forum" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SettingsJudgeUrl(c.text), c.judge);
        auto s = ParseSettingsText(c.text);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->forumUrl, c.forum);
        EXPECT_EQ(s->homeUrl, "home");
    }
}

// The key line goes in before the forum link, so every reader of the layout finds the data URL, the
// judge and the links where they were; only a middle line counts as one.
TEST(SettingsFile, CarriesTheJudgesKeyOnAMiddleLine)
{
    // Two lines need the first one repeated, or the key would be the last line but one and stand
    // in the place of the forum link. An older key is replaced, and a single line comes back
    // unchanged.
    const struct
    {
        std::vector<std::string> lines;
        std::vector<std::string> withKey;
    } cases[] = {
        { { "data", "forum", "home" }, { "data", "judge-key K", "forum", "home" } },
        { { "data", "home" }, { "data", "judge-key K", "data", "home" } },
        { { "data", "2", "3", "judge", "forum", "home" }, { "data", "2", "3", "judge", "judge-key K", "forum", "home" } },
        { { "data", "judge-key OLD", "forum", "home" }, { "data", "judge-key K", "forum", "home" } },
        { { "data" }, { "data" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front() + " and " + std::to_string(c.lines.size() - 1) + " more");
        const auto withKey = WithJudgeKeyLine(c.lines, "K");
        EXPECT_EQ(withKey, c.withKey);
        std::string before, after;
        for (const auto& l : c.lines)
            before += l + "\r\n";
        for (const auto& l : withKey)
            after += l + "\r\n";
        // A single line gets no key, so the checks below, which expect K and dereference parsed
        // settings, cannot apply.
        if (c.lines.size() < 2)
            continue;
        EXPECT_EQ(SettingsJudgeKey(after), "K");
        EXPECT_EQ(SettingsJudgeUrl(after), SettingsJudgeUrl(before));
        EXPECT_EQ(ParseSettingsText(after)->dataUrl, ParseSettingsText(before)->dataUrl);
        EXPECT_EQ(ParseSettingsText(after)->forumUrl, ParseSettingsText(before)->forumUrl);
        EXPECT_EQ(ParseSettingsText(after)->homeUrl, ParseSettingsText(before)->homeUrl);
        EXPECT_EQ(WithJudgeKeyLine(withKey, "K"), withKey) << "once is enough";
    }
    // The first and the last two lines are the data URL and the links, whatever they say.
    EXPECT_EQ(SettingsJudgeKey("judge-key A\r\nforum\r\nhome"), "");
    EXPECT_EQ(SettingsJudgeKey("data\r\njudge-key A\r\nhome"), "");
    // Both key lines lie in the middle of these six, and the earlier one wins.
    EXPECT_EQ(SettingsJudgeKey("data\r\nx\r\njudge-key A\r\njudge-key B\r\nforum\r\nhome"), "A");
}

// Each kind of damage gives the same empty result as an absent file. The last two cases are proper
// containers, but their text has fewer than the two lines that settings need.
TEST(SettingsFile, UnusableFilesCountAsMissing)
{
    const std::string good = packed(std::string(300, 'u') + "\r\nforum\r\nhome");
    std::string flipped = good;
    flipped[1] = 'x';
    struct Case
    {
        const char* name;
        std::string file;
    } cases[] = {
        { "empty", "" },
        { "garbage", "this is not a container at all" },
        { "bad magic", flipped },
        { "truncated", good.substr(0, good.size() / 2) },
        { "header only claiming text", good.substr(0, 16) },
        { "one line", packed("http://127.0.0.1:1/feed") },
        { "only a zero byte", packed(std::string(1, '\0')) },
    };
    MemoryFiles files;
    EXPECT_FALSE(ReadSettingsFile("Norvane.dat", files)); // no file at all
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.put("Norvane.dat", c.file);
        EXPECT_FALSE(ReadSettingsFile("Norvane.dat", files));
    }
    // A good file that cannot be read whole counts as missing too.
    files.put("Norvane.dat", good);
    // Reading the good file first shows that the refusals after it come from the read faults, not
    // from the content.
    ASSERT_TRUE(ReadSettingsFile("Norvane.dat", files));
    files.failReadsAfter("Norvane.dat", 20);
    EXPECT_FALSE(ReadSettingsFile("Norvane.dat", files));
    files.put("cut.dat", good);
    files.cutShortAfterOpen("cut.dat", good.size() - 1);
    EXPECT_FALSE(ReadSettingsFile("cut.dat", files));
    files.makeDirectory("dir.dat");
    EXPECT_FALSE(ReadSettingsFile("dir.dat", files));
}

TEST(SettingsFile, WriteReplacesTheFileAndReadsBack)
{
    MemoryFiles files;
    files.put("Norvane.dat", "previous content");
    // The length of 35 takes in both zeros at the end. They must survive packing and unpacking,
    // yet the settings read back stop at the first of them, so homeUrl is just "home".
    const std::string text("http://127.0.0.1:1/a\r\nforum\r\nhome\0\0", 35);
    ASSERT_TRUE(WriteSettingsFile("Norvane.dat", common::AsBytes(text), files));
    EXPECT_EQ(files.replaced(), 1);
    EXPECT_EQ(files.synced(), 1); // the settings survive a crash right after
    const std::string file = files.get("Norvane.dat").value_or("");
    EXPECT_LE(file.size(), text.size() + 32);
    auto back = LzwUnpack(common::AsBytes(file));
    ASSERT_TRUE(back);
    EXPECT_EQ(common::AsText(*back), text);
    auto s = ReadSettingsFile("Norvane.dat", files);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->dataUrl, "http://127.0.0.1:1/a");
    EXPECT_EQ(s->homeUrl, "home");
}

// A full disk fails the write, names the file, and leaves the settings as they were.
TEST(SettingsFile, AFullDiskKeepsThePreviousSettings)
{
    MemoryFiles files;
    const std::string previous = packed("http://127.0.0.1:1/old\r\nforum\r\nhome");
    // Stored before the limit is set, so that only the new write meets the full disk.
    files.put("Norvane.dat", previous);
    files.setCapacity(16); // less than any container's header and code stream
    const std::string text = "http://127.0.0.1:1/new\r\nforum\r\nhome";
    const auto st = WriteSettingsFile("Norvane.dat", common::AsBytes(text), files);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, common::ErrorCode::IoError);
    EXPECT_EQ(st.error().message, "Norvane.dat: No space left on device");
    EXPECT_EQ(files.get("Norvane.dat"), previous);
    EXPECT_EQ(ReadSettingsFile("Norvane.dat", files)->dataUrl, "http://127.0.0.1:1/old");
}

} // namespace
} // namespace feed
