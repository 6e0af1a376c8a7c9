// Whole-file reads and writes on the standard library.
#pragma once

#include "common/Bytes.h"
#include "common/Result.h"

#include <cstdint>
#include <string>

namespace common {

// Reads the whole file, opened for reading only. Fails with NotFound when it does not exist,
// IoError when it cannot be read, InvalidArgument when it is larger than maxSize bytes.
Result<Bytes> ReadWholeFile(const std::string& path, std::uint64_t maxSize = std::uint64_t(1) << 31);

enum class Durability {
    Synced,   // the data reaches the disk before the rename: a crash leaves the old file or the new
    Unsynced, // the rename alone: readers never see a part, but a crash may lose the write
};

// Writes bytes to a temporary file beside path and renames it over path, so a reader sees the old
// content or the new, never a part. The error carries the OS message.
Status WriteFileAtomic(const std::string& path, ByteView bytes, Durability durability = Durability::Synced);

} // namespace common
