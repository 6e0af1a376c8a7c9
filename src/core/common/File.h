// Whole-file reads and writes on the standard library.
#pragma once

#include "common/Bytes.h"
#include "common/Result.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace common {

// Reads the whole file, opened for reading only. Fails with NotFound when it does not exist,
// IoError when it cannot be read, InvalidArgument when it is larger than maxSize bytes.
Result<Bytes> ReadWholeFile(const std::string& path, std::uint64_t maxSize = std::uint64_t(1) << 31);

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
Result<FileBuffer> ReadWholeFileBuffer(const std::string& path, std::uint64_t maxSize = std::uint64_t(1) << 31);

enum class Durability {
    Synced,   // the data reaches the disk before the rename: a crash leaves the old file or the new
    Unsynced, // the rename alone: readers never see a part, but a crash may lose the write
};

// Writes bytes to a temporary file beside path and renames it over path, so a reader sees the old
// content or the new, never a part. The error carries the OS message.
Status WriteFileAtomic(const std::string& path, ByteView bytes, Durability durability = Durability::Synced);

// WriteFileAtomic for content that comes in pieces: they go to a temporary file beside path, which
// commit() renames over path. Dropped uncommitted, it removes the temporary file and leaves path as
// it was. The errors carry the OS message.
class AtomicFileWriter
{
public:
    static Result<AtomicFileWriter> Create(const std::string& path);
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    ~AtomicFileWriter();

    Status write(ByteView bytes);
    // Overwrites bytes already written, from offset on (a header known only at the end, say).
    Status overwrite(std::uint64_t offset, ByteView bytes);
    Status commit(Durability durability = Durability::Synced);

private:
    AtomicFileWriter(std::string path, std::string temp, std::FILE* file);
    void discard();

    std::string m_path;
    std::string m_temp;
    std::FILE* m_file;
};

// A file read front to back in pieces, opened for reading only; the errors of ReadWholeFile.
class FileReader
{
public:
    static Result<FileReader> Open(const std::string& path, std::uint64_t maxSize = std::uint64_t(1) << 31);
    // The size the file had when opened.
    std::uint64_t size() const { return m_size; }
    // Reads up to n bytes; fewer only at the end of the file. IoError when the read fails.
    Result<std::size_t> read(std::uint8_t* dst, std::size_t n);

private:
    FileReader(std::unique_ptr<std::FILE, int (*)(std::FILE*)> file, std::uint64_t size, std::string path)
        : m_file(std::move(file)), m_size(size), m_path(std::move(path))
    {
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file;
    std::uint64_t m_size;
    std::string m_path;
};

} // namespace common
