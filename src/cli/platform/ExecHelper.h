// norvane-cli hands the commands that use the network to norvane-cli-net beside it, or in the
// helper directory of an install (POSIX; on Windows norvane-cli is one program).
#pragma once

#include "common/Result.h"

namespace platform {

// Replaces this process with the program name from where HelperPath finds it, passing it argv as
// it is (argv[0] included): the same process, its standard streams and its exit code. Returns only when that fails, with the reason.
common::Error ExecHelper(const char* name, char** argv);

} // namespace platform
