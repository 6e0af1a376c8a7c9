#include "cli/CliTestSupport.h"
#include "support/TempDir.h"
#include "feed/LzwCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testing_support::runCli;
using testing_support::TempDir;

TEST(CliLzw, PackAndUnpackRoundTrip)
{
    TempDir dir;
    dir.write("in", "abc");
    auto packed = runCli({"lzw", "pack", dir.file("in"), dir.file("c")});
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_EQ(dir.read("c"), std::string("\x4A\x58\x01\x0E\x10\0\0\0\x03\0\0\0\x17\0\0\0\x30\x98\x8C\x70\x08\x04\x02", 23));
    auto unpacked = runCli({"lzw", "unpack", dir.file("c"), dir.file("out")});
    ASSERT_EQ(unpacked.code, 0) << unpacked.err;
    EXPECT_EQ(dir.read("out"), "abc");
}

TEST(CliLzw, CapacityChoosesTheStoredForm)
{
    TempDir dir;
    dir.write("in", "abcdefghijklmno"); // 15 literals: 21 code bytes
    ASSERT_EQ(runCli({"lzw", "pack", dir.file("in"), dir.file("c"), "--capacity", "31"}).code, 0);
    const auto c = dir.read("c");
    ASSERT_EQ(c.size(), 31u);
    EXPECT_EQ(c[2], 0);
    EXPECT_EQ(runCli({"lzw", "pack", dir.file("in"), dir.file("c"), "--capacity", "30"}).code, 1);
}

// OUT is written the way what stands there asks: through a link, into a FIFO; a failure names OUT.
TEST(CliLzw, OutputGoesWhereOutPoints)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: symbolic links need a privilege on Windows, and FIFOs are not there";
#else
    namespace fs = std::filesystem;
    TempDir dir;
    dir.write("in", "abc");
    ASSERT_EQ(runCli({"lzw", "pack", dir.file("in"), dir.file("c")}).code, 0);
    fs::create_directory(dir.path() / "keep");
    fs::create_symlink("keep/out", dir.path() / "link");
    ASSERT_EQ(runCli({"lzw", "unpack", dir.file("c"), dir.file("link")}).code, 0);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
    EXPECT_EQ(dir.read("keep/out"), "abc");

    // The reading end is open before the command runs, so its open does not wait, and the three
    // bytes fit in the pipe; a FIFO replaced by a file reads as empty instead of hanging the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto r = runCli({"lzw", "unpack", dir.file("c"), dir.file("fifo")});
    char piped[16] = {};
    const auto n = ::read(reader, piped, sizeof piped);
    ::close(reader);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::string(piped, n > 0 ? static_cast<std::size_t>(n) : 0), "abc");
    EXPECT_TRUE(fs::is_fifo(dir.path() / "fifo"));

    const auto missing = runCli({"lzw", "unpack", dir.file("c"), dir.file("no/out")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "norvane-cli: " + dir.file("no/out") + ": No such file or directory\n");
#endif
}

// A write that fails part way through an original of many pieces ends the command with the
// system's error, naming OUT, however many pieces were still to come.
TEST(CliLzw, AFailedWriteEndsTheUnpacking)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: /dev/full";
#else
    TempDir dir;
    std::mt19937 rng(5);
    std::string text;
    while (text.size() < (6u << 20))
        text += "socks5 127.0." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + ":1080\r\n";
    dir.write("in", text);
    ASSERT_EQ(runCli({"lzw", "pack", dir.file("in"), dir.file("c")}).code, 0);
    const auto r = runCli({"lzw", "unpack", dir.file("c"), "/dev/full"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "norvane-cli: /dev/full: No space left on device\n");
#endif
}

TEST(CliLzw, DamagedContainersWriteNothing)
{
    TempDir dir;
    dir.write("in", std::string(5000, 'q') + "tail of the text");
    ASSERT_EQ(runCli({"lzw", "pack", dir.file("in"), dir.file("c")}).code, 0);
    const auto good = dir.read("c");
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 10), "truncated"},
        {"unknown method", good.substr(0, 2) + '\x07' + good.substr(3), "method"},
        {"short", good.substr(0, 5), "header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("bad", c.bytes);
        auto r = runCli({"lzw", "unpack", dir.file("bad"), dir.file("never")});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("never"));
    }
}

// Files of many pieces go through the codec piece by piece: the bytes must be the codec's own, the
// stored fallback must still work, and only the whole original may land in OUT.
TEST(CliLzw, LargeFilesMatchTheCodec)
{
    TempDir dir;
    std::mt19937 rng(9);
    std::string text;
    while (text.size() < (1u << 20) + 12345)
        text += "proxy 127.0." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + ":1080\r\n";
    std::string random(700000, '\0');
    for (auto& ch : random)
        ch = static_cast<char>(rng());
    const std::string zeros(3 << 20, '\0');
    for (const std::string* input : {&std::as_const(text), &std::as_const(random), &zeros}) {
        SCOPED_TRACE(input->size());
        dir.write("in", *input);
        auto packed = runCli({"lzw", "pack", dir.file("in"), dir.file("c")});
        ASSERT_EQ(packed.code, 0) << packed.err;
        const auto expected = feed::LzwPack(common::AsBytes(*input));
        EXPECT_EQ(dir.read("c"), std::string(common::AsText(expected)));
        auto unpacked = runCli({"lzw", "unpack", dir.file("c"), dir.file("out")});
        ASSERT_EQ(unpacked.code, 0) << unpacked.err;
        EXPECT_TRUE(dir.read("out") == *input);
    }

    // A container cut short: OUT keeps its old content and no temporary file is left.
    const std::string good = dir.read("c");
    dir.write("bad", good.substr(0, good.size() - 10));
    auto r = runCli({"lzw", "unpack", dir.file("bad"), dir.file("out")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(dir.read("out") == zeros);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 4);
}

TEST(CliUsage, ExitCodesAndHelp)
{
    struct Case
    {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{}, 2},
        {{"--help"}, 0},
        {{"nonsense"}, 2},
        {{"lzw", "--help"}, 0},
        {{"lzw", "pack", "--help"}, 0},
        {{"lzw", "pack", "only-one"}, 2},
        {{"lzw", "pack", "a", "b", "--capacity"}, 2},
        {{"lzw", "pack", "a", "b", "--bogus"}, 2},
        {{"lzw", "pack", "/nonexistent/x", "/tmp/y"}, 1},
        {{"feed", "show", "--help"}, 0},
        {{"feed", "pack"}, 2},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + ' ';
        SCOPED_TRACE(joined);
        auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            EXPECT_NE(r.out.find("usage"), std::string::npos);
        }
    }
}

TEST(CliFeed, PackThenShowGivesTheSameFeed)
{
    TempDir dir;
    dir.write("content.json", R"({"version": 321,
        "socks5": ["1.2.3.4:1080", "127.0.0.1:65616"],
        "http": ["5.6.7.8:8080"],
        "settings": ["http://127.0.0.1:8086/norvane/norvane.rar", "论坛", "主页"],
        "news": ["第一条", "second"]})");
    auto packed = runCli({"feed", "pack", dir.file("content.json"), dir.file("feed.rar")});
    ASSERT_EQ(packed.code, 0) << packed.err;
    auto shown = runCli({"feed", "show", dir.file("feed.rar")});
    ASSERT_EQ(shown.code, 0) << shown.err;
    auto j = nlohmann::json::parse(shown.out);
    EXPECT_EQ(j["version"], 321);
    EXPECT_EQ(j["socks5"], nlohmann::json::array({"1.2.3.4:1080", "127.0.0.1:65616"}));
    EXPECT_EQ(j["http"], nlohmann::json::array({"5.6.7.8:8080"}));
    EXPECT_EQ(j["settings"][1], "论坛");
    EXPECT_EQ(j["news"], nlohmann::json::array({"第一条", "second"}));
    EXPECT_EQ(j["sections"]["settings"]["count"], 1);
    EXPECT_EQ(j["sections"]["socks5"]["start"], 68);

    // The same feed decompressed shows the same with --plain.
    ASSERT_EQ(runCli({"lzw", "unpack", dir.file("feed.rar"), dir.file("feed.bin")}).code, 0);
    auto plain = runCli({"feed", "show", "--plain", dir.file("feed.bin")});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(nlohmann::json::parse(plain.out), j);
}

TEST(CliFeed, RefusalsSayWhichRuleFailed)
{
    TempDir dir;
    dir.write("stored", std::string("JX\0\0\x10\0\0\0\x01\0\0\0\x11\0\0\0x", 17));
    dir.write("badfeed", std::string(68, '\0'));
    dir.write("badfeed.json", R"({"socks5": ["1.2.3.4"]})");
    dir.write("gbkless.json", R"({"news": ["😀"]})");
    struct Case
    {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"feed", "show", dir.file("stored")}, "method is 0"},
        {{"feed", "show", "--plain", dir.file("badfeed")}, "socks5 section start 0"},
        {{"feed", "pack", dir.file("badfeed.json"), dir.file("x")}, "\"socks5\"[0]"},
        {{"feed", "pack", dir.file("gbkless.json"), dir.file("x")}, "GBK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        auto r = runCli(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

} // namespace
