#include "platform/Helper.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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
    return self.substr(0, self.rfind('/') + 1) + name;
}

} // namespace platform
