// Files that hold a private key: made for their owner alone, and refused when others may read them.
#pragma once

#include <string>

#include "common/Bytes.h"
#include "common/Result.h"

namespace platform {

// Creates the file path holding bytes, readable and writable by its owner alone (mode 0600 on
// POSIX; on Windows the directory's inherited access list applies). Fails with Refused when
// anything already stands at path, so an existing key is never replaced. A write that fails part
// way removes the file. The message is the reason, without the path.
common::Status CreatePrivateFile(const std::string& path, common::ByteView bytes);

// Fails with Refused when users other than the owner may read or write the regular file at path
// (POSIX mode bits), with NotFound when nothing is there. On Windows, where access lists decide,
// only that the file exists is checked.
common::Status CheckPrivateFile(const std::string& path);

} // namespace platform
