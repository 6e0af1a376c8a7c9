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

// Writes bytes to a temporary file beside path, flushes it and renames it over path, so a reader
// sees the old content or the new, never a part, even after a crash (the data reaches the disk
// before the rename). The error carries the OS message.
Status WriteFileAtomic(const std::string& path, ByteView bytes);

} // namespace common
