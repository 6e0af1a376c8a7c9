// Opening a file for reading by the program's own path text: the system's bytes on POSIX, UTF-8
// on Windows, where the narrow C calls would take the ANSI code page instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "common/Result.h"

namespace platform {

// The file at path, opened "rb". Fails with NotFound when nothing is there, and with IoError for a
// directory or a file that cannot be opened; the message is the reason, without the path.
// The caller closes the file.
common::Result<std::FILE*> OpenForReading(const std::string& path);

// The size of an open file, taken by seeking to its end in 64-bit offsets (a C long is 32 bits on
// Windows); nothing when the seek or the position fails, as for a pipe. Leaves the file at its end.
std::optional<std::uint64_t> SizeBySeeking(std::FILE* file);

} // namespace platform
