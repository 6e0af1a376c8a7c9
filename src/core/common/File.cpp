#include "common/File.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/MemoryAdvice.h"

namespace common {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

} // namespace

FileBuffer::FileBuffer(std::size_t size) : m_size(size)
{
    if (size == 0)
        return;
    // Whole huge pages, aligned, so the system can back all of it with them. Not for less than one:
    // the system zeroes a huge page whole at its first touch, which costs a small file more than
    // the small pages' faults.
    const std::size_t rounded = size < kHugePage ? size : (size + kHugePage - 1) / kHugePage * kHugePage;
    m_data.reset(static_cast<std::uint8_t*>(::operator new(rounded, std::align_val_t(kHugePage))));
    if (size >= kHugePage)
        platform::AdviseHugePages(m_data.get(), rounded);
}

void FileBuffer::Free::operator()(std::uint8_t* p) const
{
    ::operator delete(p, std::align_val_t(kHugePage));
}

namespace {

struct OpenedFile
{
    std::unique_ptr<platform::ReadableFile> file;
    std::size_t size;
};

// Opens path for reading only and takes its size; the errors of ReadWholeFile.
Result<OpenedFile> openWhole(const std::string& path, std::uint64_t maxSize, platform::Files& files)
{
    auto opened = files.openForReading(path);
    if (!opened)
        return MakeError(opened.error().code, path + ": " + opened.error().message);
    const auto end = (*opened)->size();
    if (!end)
        return MakeError(ErrorCode::IoError, path + ": cannot take its size");
    if (*end > maxSize)
        return MakeError(ErrorCode::InvalidArgument,
            path + ": " + std::to_string(*end) + " bytes is more than the limit of " + std::to_string(maxSize));
    return OpenedFile{std::move(*opened), static_cast<std::size_t>(*end)};
}

template <typename Buffer>
Result<Buffer> readWhole(const std::string& path, std::uint64_t maxSize, platform::Files& files)
{
    auto opened = openWhole(path, maxSize, files);
    if (!opened)
        return opened.error();
    Buffer data(opened->size);
    if (data.size() != 0) {
        const auto got = opened->file->read(data.data(), data.size());
        if (!got || *got != data.size())
            return MakeError(ErrorCode::IoError, path + ": read failed");
    }
    return data;
}

} // namespace

Result<Bytes> ReadWholeFile(const std::string& path, std::uint64_t maxSize, platform::Files& files)
{
    return readWhole<Bytes>(path, maxSize, files);
}

Result<FileBuffer> ReadWholeFileBuffer(const std::string& path, std::uint64_t maxSize, platform::Files& files)
{
    return readWhole<FileBuffer>(path, maxSize, files);
}

Result<FileReader> FileReader::Open(const std::string& path, std::uint64_t maxSize, platform::Files& files)
{
    auto opened = openWhole(path, maxSize, files);
    if (!opened)
        return opened.error();
    return FileReader(std::move(opened->file), opened->size, path);
}

Result<std::size_t> FileReader::read(std::uint8_t* dst, std::size_t n)
{
    auto got = m_file->read(dst, n);
    if (!got)
        return MakeError(ErrorCode::IoError, m_path + ": read failed");
    return got;
}

Status WriteFile(const std::string& path, ByteView bytes, Durability durability, platform::Files& files)
{
    return WriteFile(path, platform::ContentOf(bytes), durability, files);
}

Status WriteFile(const std::string& path, const FileContent& content, Durability durability, platform::Files& files)
{
    auto target = files.findWriteTarget(path);
    if (!target)
        return MakeError(ErrorCode::IoError, path + ": " + target.error().message, target.error().kind);
    // The content's own errors come back as they are; the system's are named after the file.
    bool putFailed = false;
    bool contentFailed = false;
    const platform::Content pieces = [&](const platform::PieceSink& put) {
        const Status st = content([&](ByteView piece) {
            Status done = put(piece);
            putFailed = !done;
            return done;
        });
        contentFailed = !st && !putFailed;
        return st;
    };
    const Status written = target->kind == platform::WriteKind::Stream
        ? files.writeInto(target->path, pieces)
        : files.replaceFile(target->path, pieces, durability == Durability::Synced);
    if (!written && contentFailed)
        return written;
    if (!written) {
        const std::string named = target->path == path ? path : path + " -> " + target->path;
        return MakeError(ErrorCode::IoError, named + ": " + written.error().message, written.error().kind);
    }
    return Ok {};
}

} // namespace common
