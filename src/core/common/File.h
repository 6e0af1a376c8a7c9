// Whole-file reads and writes on the standard library.
#pragma once

#include "common/Bytes.h"
#include "common/Result.h"

#include <cstdint>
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
    Synced,   // the data reaches the disk before the new file takes the name: a crash leaves the
              // old file or the new
    Unsynced, // the replace alone: readers never see a part, but a crash may lose the write
};

// Writes bytes to the file at path, the way what stands there asks for it. A regular file, or no
// file, is replaced in one step (see platform::ReplaceFile), so a reader sees the old content or
// the new, never a part, and nothing is left behind; a device or a FIFO is written into as it
// stands; a symbolic link keeps pointing where it did, and the file it leads to is replaced in its
// own directory. The error names path (and where its links lead) with the system's reason.
Status WriteFile(const std::string& path, ByteView bytes, Durability durability = Durability::Synced);

} // namespace common
