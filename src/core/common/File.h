// Whole-file reads and writes, on the files a caller hands over (the system's unless told).
#pragma once

#include "common/Bytes.h"
#include "common/Result.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace common {

// Reads the whole file, opened for reading only. Fails with NotFound when it does not exist,
// IoError when it cannot be read, InvalidArgument when it is larger than maxSize bytes.
Result<Bytes> ReadWholeFile(const std::string& path, std::uint64_t maxSize = std::uint64_t(1) << 31,
    platform::Files& files = platform::SystemFiles());

// A large byte buffer left uninitialised, for whole files on the way in or out: filling it with zeros
// first would touch every page twice. Where the system allows it, it sits on huge pages, which cost
// one fault per 2 MiB instead of one per 4 KiB.
class FileBuffer
{
public:
    FileBuffer() = default;
    explicit FileBuffer(std::size_t size);

    std::uint8_t* data() { return m_data.get(); }
    const std::uint8_t* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    // REQUIRES: size <= size().
    void shrink(std::size_t size) { m_size = size; }
    operator ByteView() const { return {m_data.get(), m_size}; }

private:
    struct Free
    {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Free> m_data;
    std::size_t m_size = 0;
};

// ReadWholeFile into a FileBuffer, with the same errors.
Result<FileBuffer> ReadWholeFileBuffer(const std::string& path, std::uint64_t maxSize = std::uint64_t(1) << 31,
    platform::Files& files = platform::SystemFiles());

enum class Durability {
    Synced,   // the data reaches the disk before the new file takes the name: a crash leaves the
              // old file or the new
    Unsynced, // the replace alone: readers never see a part, but a crash may lose the write
};

// Why a file could not be written, as the kind of the error WriteFile returns: the system's
// reason in words a window can say in its own language.
enum class FileTrouble : std::int32_t {
    Other = 0,
    Denied = 1, // no right to write there
    NoSpace = 2, // the disk or the quota is full
    NoDirectory = 3, // a directory on the way does not exist
    ReadOnly = 4, // a read-only file system or medium
    IsDirectory = 5, // a directory stands at the path
};

// Writes bytes to the file at path, the way what stands there asks for it. A regular file, or no
// file, is replaced in one step (see platform::Files::replaceFile), so a reader sees the old
// content or the new, never a part, and nothing is left behind; a device or a FIFO is written into
// as it stands; a symbolic link keeps pointing where it did, and the file it leads to is replaced in its
// own directory. The error names path (and where its links lead) with the system's reason.
Status WriteFile(const std::string& path, ByteView bytes, Durability durability = Durability::Synced,
    platform::Files& files = platform::SystemFiles());

// WriteFile for content handed over in pieces: content calls put on each piece in order and
// returns the first error put gave, or one of its own, which stops the write (a replaced file then
// stays as it was) and comes back as it is, without the path.
using FileContent = std::function<Status(const std::function<Status(ByteView)>& put)>;
Status WriteFile(const std::string& path, const FileContent& content, Durability durability = Durability::Synced,
    platform::Files& files = platform::SystemFiles());

// A file read front to back in pieces, opened for reading only; the errors of ReadWholeFile.
class FileReader
{
public:
    static Result<FileReader> Open(const std::string& path, std::uint64_t maxSize = std::uint64_t(1) << 31,
        platform::Files& files = platform::SystemFiles());
    // The size the file had when opened.
    std::uint64_t size() const { return m_size; }
    // Reads up to n bytes; fewer only at the end of the file. IoError when the read fails.
    Result<std::size_t> read(std::uint8_t* dst, std::size_t n);

private:
    FileReader(std::unique_ptr<platform::ReadableFile> file, std::uint64_t size, std::string path)
        : m_file(std::move(file)), m_size(size), m_path(std::move(path))
    {
    }
    std::unique_ptr<platform::ReadableFile> m_file;
    std::uint64_t m_size;
    std::string m_path;
};

} // namespace common
