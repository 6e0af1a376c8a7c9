// Helper programs and modules that sit beside this program, or in an install in its private helper
// directory (POSIX; on Windows norvane-cli is one program and the desktop program keeps WinInet
// in-process).
#pragma once

#include <string>

#include "common/Result.h"

namespace platform {

// The path of name in the directory that holds this program's own file, wherever PATH or a
// relative argv[0] found it, or, when it is not there, in the helper directory relative to that
// one (bin/../lib/norvane in an install); given instead when it is not empty (a caller's own path).
common::Result<std::string> HelperPath(const char* name, const std::string& given = {});

} // namespace platform
