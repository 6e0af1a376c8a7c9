// Forcing written file data onto the disk, which the standard library cannot ask for.
#pragma once

#include "common/Result.h"

#include <cstdio>

namespace platform {

// Flushes file's buffer and waits until the system has its data on the storage device, so a
// rename that follows cannot outlive the data after a crash. The error carries the OS message.
// Thread-safe for different files.
common::Status SyncFileToDisk(std::FILE* file);

} // namespace platform
