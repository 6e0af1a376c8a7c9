#include "platform/Helper.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#ifndef NORVANE_HELPER_DIR_FROM_BIN
#define NORVANE_HELPER_DIR_FROM_BIN "../lib/norvane"
#endif

namespace platform {

common::Result<std::string> HelperPath(const char* name, const std::string& given)
{
    if (!given.empty())
        return given;
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || static_cast<std::size_t>(n) == self.size())
        return common::MakeError(common::ErrorCode::IoError, std::string("/proc/self/exe: ") + std::strerror(errno));
    self.resize(static_cast<std::size_t>(n));
    const std::string dir = self.substr(0, self.rfind('/') + 1);
    // Beside the program in the build tree; in an install, bin/'s private helper directory, found
    // from the program's own place so that a relocated prefix still finds its own helpers. When
    // neither is there, the one beside is named in the caller's error.
    const std::string beside = dir + name;
    const std::string installed = dir + NORVANE_HELPER_DIR_FROM_BIN + "/" + name;
    if (::access(beside.c_str(), F_OK) != 0 && ::access(installed.c_str(), F_OK) == 0)
        return installed;
    return beside;
}

} // namespace platform
