// Whole-file writes per system (posix/ or win/), behind SystemFiles(): the core reaches them only
// through platform::Files, whose promises they keep.
#pragma once

#include <string>

#include "common/Result.h"
#include "platform/Files.h"

namespace platform {

// The calls behind Files::findWriteTarget, writeInto and replaceFile. The errors carry only the
// system's reason; the caller names the file. Thread-safe.
common::Result<WriteTarget> FindWriteTarget(const std::string& path);
common::Status WriteInto(const std::string& path, const Content& content);
// Where the system offers unnamed files the new content is written into one; otherwise a named
// temporary that its writer holds locked until its rename, and those no writer holds are removed
// at the next replace in that directory.
common::Status ReplaceFile(const std::string& path, const Content& content, bool sync);

// From now on replaces take the named temporary even where unnamed files are offered, as on a file
// system without them: for the tests of that path. Windows has only named ones.
void UseNamedTemporaries(bool named);

} // namespace platform
