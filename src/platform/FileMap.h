// The system's mapped files, behind Files::map (posix/ or win/, and FileMap.cpp for what both
// share).
#pragma once

#include <cstdint>
#include <string>

#include "common/Bytes.h"
#include "common/Result.h"

namespace platform {

// MappedBytes' promises, as a value.
class MappedFile
{
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the regular file at path. Fails with NotFound when nothing is there, InvalidArgument
    // when it is larger than maxSize or not a regular file (a pipe, a device: read those whole
    // instead), and IoError otherwise; the message names path. An empty file maps to no bytes.
    static common::Result<MappedFile> Open(const std::string& path, std::uint64_t maxSize);

    common::ByteView bytes() const { return {m_data, m_size}; }

    // True once a read has met a page that the file no longer holds (another program cut it
    // short in place, as `cp` over it does). Such a read does not bring the program down: from
    // that page on the bytes read as zeros, which the caller must take as damage.
    bool damaged() const;

    // True when the file at the mapped path is no longer the one mapped, or has another size or
    // modification time: a caller that wants the new content opens it again. (Windows will not
    // let another program replace or cut short a file while it is mapped.)
    bool changedOnDisk() const;

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_length = 0; // what is mapped: m_size rounded up to whole pages
    int m_slot = -1;          // the guard's slot of the mapping
    std::string m_path;
    std::uint64_t m_device = 0, m_inode = 0;
    std::int64_t m_modified = 0;

    void release();
};

// True where the system will not let another program replace a file while a view of it is mapped
// (Windows): a program that keeps a file mapped for hours would stop its writers for as long.
bool MappingBlocksReplace();

} // namespace platform
