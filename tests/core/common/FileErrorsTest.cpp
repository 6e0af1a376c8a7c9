// What the core's file calls make of the file system's failures, on files held in memory. The real
// files' behaviour (links, FIFOs, devices, kills, sizes past 2 GiB) is FileTest's.
#include "common/File.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/MemoryFiles.h"

namespace common {
namespace {

using testing_support::MemoryFiles;

// Every way of reading a whole file fails alike, with the file named.
TEST(FileErrors, AReadThatFailsIsAnErrorNamingTheFile)
{
    MemoryFiles files;
    files.put("ten", std::string(10, 'x'));
    files.put("broken", std::string(5000, 'b'));
    files.failReadsAfter("broken", 4096);
    files.put("cut", std::string(5000, 'c'));
    files.cutShortAfterOpen("cut", 4000);
    files.makeDirectory("dir");
    const struct Case
    {
        const char* path;
        std::uint64_t maxSize;
        ErrorCode code;
        const char* message;
    } cases[] = {
        {"missing", 100, ErrorCode::NotFound, "missing: No such file or directory"},
        {"dir", 100, ErrorCode::IoError, "dir: Is a directory"},
        {"ten", 9, ErrorCode::InvalidArgument, "ten: 10 bytes is more than the limit of 9"},
        {"broken", 1 << 20, ErrorCode::IoError, "broken: read failed"},
        {"cut", 1 << 20, ErrorCode::IoError, "cut: read failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto vector = ReadWholeFile(c.path, c.maxSize, files);
        const auto buffer = ReadWholeFileBuffer(c.path, c.maxSize, files);
        ASSERT_FALSE(vector);
        ASSERT_FALSE(buffer);
        EXPECT_EQ(vector.error().code, c.code);
        EXPECT_EQ(vector.error().message, c.message);
        EXPECT_EQ(buffer.error().message, c.message);
    }
    EXPECT_EQ(ReadWholeFile("ten", 10, files)->size(), 10u);

    // The piece reader opens what the whole read opens, and fails its read where that fails.
    auto reader = FileReader::Open("broken", 1 << 20, files);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), 5000u);
    std::uint8_t piece[4096];
    EXPECT_EQ(reader->read(piece, sizeof piece).value(), sizeof piece);
    const auto failed = reader->read(piece, sizeof piece);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "broken: read failed");
    // Cut short, it reads what is left and then the end.
    auto cut = FileReader::Open("cut", 1 << 20, files);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 5000u);
    EXPECT_EQ(cut->read(piece, sizeof piece).value(), 4000u);
    EXPECT_EQ(cut->read(piece, sizeof piece).value(), 0u);
}

// A write that cannot be completed leaves the file as it was; the system's errors name the file,
// the content's own come back as they are.
TEST(FileErrors, AFailedWriteLeavesTheFileAsItWas)
{
    MemoryFiles files;
    files.put("f", "old");
    files.setCapacity(8);
    const auto full = WriteFile("f", AsBytes(std::string(20, 'n')), Durability::Synced, files);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, ErrorCode::IoError);
    EXPECT_EQ(full.error().message, "f: No space left on device");
    EXPECT_EQ(files.get("f"), "old");

    const FileContent failing = [](const std::function<Status(ByteView)>& put) -> Status {
        if (auto st = put(AsBytes(std::string("new"))); !st)
            return st;
        return MakeError(ErrorCode::Corruption, "the source broke off");
    };
    const auto broken = WriteFile("f", failing, Durability::Synced, files);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, ErrorCode::Corruption);
    EXPECT_EQ(broken.error().message, "the source broke off");
    EXPECT_EQ(files.get("f"), "old");
    EXPECT_EQ(files.replaced(), 0);

    files.makeDirectory("d");
    const auto directory = WriteFile("d", AsBytes(std::string("x")), Durability::Synced, files);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message, "d: Is a directory");

    ASSERT_TRUE(WriteFile("f", AsBytes(std::string("new")), Durability::Unsynced, files));
    EXPECT_EQ(files.get("f"), "new");
    EXPECT_EQ(files.replaced(), 1);
    EXPECT_EQ(files.synced(), 0);
}

} // namespace
} // namespace common
