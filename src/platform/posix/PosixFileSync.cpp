// SyncFileToDisk on fsync(2).
#include "platform/FileSync.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

common::Status SyncFileToDisk(std::FILE* file)
{
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
        return common::MakeError(common::ErrorCode::IoError, std::strerror(errno));
    return common::Ok{};
}

} // namespace platform
