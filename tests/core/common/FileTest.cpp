#include "common/File.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace common {
namespace {

class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
            ("norvane-file-test-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const char* name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
};

// The buffer read must match the vector read byte for byte, across page and huge-page edges.
TEST_F(FileTest, BufferReadGivesTheBytesWritten)
{
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4097), std::size_t(3) << 20}) {
        Bytes bytes(size);
        std::mt19937 rng(static_cast<unsigned>(size));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        ASSERT_TRUE(WriteFileAtomic(path("f"), bytes, Durability::Unsynced));
        auto read = ReadWholeFileBuffer(path("f"));
        ASSERT_TRUE(read) << size;
        ASSERT_EQ(read->size(), size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read->data())) << size;
        // Written back from the buffer, the file is unchanged.
        ASSERT_TRUE(WriteFileAtomic(path("g"), *read, Durability::Unsynced));
        EXPECT_EQ(*ReadWholeFile(path("g")), bytes) << size;
    }
}

TEST_F(FileTest, BufferReadFailsAsTheVectorReadDoes)
{
    ASSERT_TRUE(WriteFileAtomic(path("ten"), Bytes(10, 'x'), Durability::Unsynced));
    std::filesystem::create_directories(m_dir / "sub");
    struct Case
    {
        const char* name;
        std::uint64_t maxSize;
        ErrorCode code;
    };
    for (const Case& c : {Case{"missing", 100, ErrorCode::NotFound}, Case{"sub", 100, ErrorCode::IoError},
             Case{"ten", 9, ErrorCode::InvalidArgument}}) {
        auto buffer = ReadWholeFileBuffer(path(c.name), c.maxSize);
        auto vector = ReadWholeFile(path(c.name), c.maxSize);
        ASSERT_FALSE(buffer) << c.name;
        ASSERT_FALSE(vector) << c.name;
        EXPECT_EQ(buffer.error().code, c.code) << c.name;
        EXPECT_EQ(buffer.error().message, vector.error().message) << c.name;
    }
    EXPECT_EQ(ReadWholeFileBuffer(path("ten"), 10)->size(), 10u);
}

} // namespace
} // namespace common
