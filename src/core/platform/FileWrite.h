// Writing a whole file the way what stands at its path asks for, behind the platform layer.
//
// common::WriteFile puts these together; the errors here carry only the system's reason, and the
// caller names the file.
#pragma once

#include <string>

#include "common/Bytes.h"
#include "common/Result.h"

namespace platform {

enum class WriteKind {
    Replace, // a regular file, or nothing yet: a new file takes the name in one step
    Stream, // a device or a FIFO: the bytes go into it as it stands
};

struct WriteTarget
{
    std::string path; // the path itself, or the file its symbolic links end at
    WriteKind kind;
};

// Follows the symbolic links at path to the name they end at, which need not exist yet, and says
// how to write it. Fails for a directory, a loop of links, or a path that cannot be looked at.
common::Result<WriteTarget> FindWriteTarget(const std::string& path);

// Writes bytes into the existing file at path without creating or truncating it. A FIFO waits for
// its reader, as any writer's open does.
common::Status WriteInto(const std::string& path, common::ByteView bytes);

// Gives path a new file holding bytes, in one step: a reader sees the old content or the new,
// never a part, and a regular file's permissions stay. With sync the data reaches the disk before
// the new file takes the name, and the name after. Leaves no temporary file behind, a killed
// process included: an unnamed one where the system offers it; otherwise the temporaries of
// writers that no longer run are removed at the next replace in that directory.
// Thread-safe.
common::Status ReplaceFile(const std::string& path, common::ByteView bytes, bool sync);

} // namespace platform
