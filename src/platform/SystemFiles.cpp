// The system's Files over the per-system calls of FileRead.h, FileWrite.h and FileMap.h.
#include "platform/Files.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/FileMap.h"
#include "platform/FileRead.h"
#include "platform/FileWrite.h"

namespace platform {

namespace {

class SystemFile final : public ReadableFile
{
public:
    explicit SystemFile(std::FILE* file) : m_file(file)
    {
        // Unbuffered, so that one big read goes straight into its buffer.
        std::setvbuf(m_file, nullptr, _IONBF, 0);
    }
    ~SystemFile() override { std::fclose(m_file); }
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;

    std::optional<std::uint64_t> size() override
    {
        const auto end = SizeBySeeking(m_file);
        std::rewind(m_file);
        return end;
    }

    common::Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override
    {
        const std::size_t got = std::fread(dst, 1, n, m_file);
        if (got < n && std::ferror(m_file))
            return common::MakeError(common::ErrorCode::IoError, "read failed");
        return got;
    }

private:
    std::FILE* m_file;
};

class SystemMapping final : public MappedBytes
{
public:
    explicit SystemMapping(MappedFile file) : m_file(std::move(file)) {}
    common::ByteView bytes() const override { return m_file.bytes(); }
    bool damaged() const override { return m_file.damaged(); }
    bool changedOnDisk() const override { return m_file.changedOnDisk(); }

private:
    MappedFile m_file;
};

class SystemFilesImpl final : public Files
{
public:
    common::Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override
    {
        auto opened = OpenForReading(path);
        if (!opened)
            return opened.error();
        return std::unique_ptr<ReadableFile>(std::make_unique<SystemFile>(*opened));
    }

    common::Result<WriteTarget> findWriteTarget(const std::string& path) override { return FindWriteTarget(path); }

    common::Status writeInto(const std::string& path, const Content& content) override
    {
        return WriteInto(path, content);
    }

    common::Status replaceFile(const std::string& path, const Content& content, bool sync) override
    {
        return ReplaceFile(path, content, sync);
    }

    common::Result<std::unique_ptr<MappedBytes>> map(const std::string& path, std::uint64_t maxSize) override
    {
        auto mapped = MappedFile::Open(path, maxSize);
        if (!mapped)
            return mapped.error();
        return std::unique_ptr<MappedBytes>(std::make_unique<SystemMapping>(std::move(*mapped)));
    }

    bool mappingBlocksReplace() const override { return MappingBlocksReplace(); }
};

} // namespace

Files& SystemFiles()
{
    static SystemFilesImpl files;
    return files;
}

} // namespace platform
