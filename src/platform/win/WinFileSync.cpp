// SyncFileToDisk on FlushFileBuffers.
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/FileSync.h"

namespace platform {

common::Status SyncFileToDisk(std::FILE* file)
{
    // This must come first: FlushFileBuffers covers only what the system already holds, not bytes
    // still in the C library's buffer.
    if (std::fflush(file) != 0)
        return common::MakeError(common::ErrorCode::IoError, std::strerror(errno));
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle))
        return common::MakeError(
            common::ErrorCode::IoError, "FlushFileBuffers failed (error " + std::to_string(::GetLastError()) + ")");
    // The file is still open here; closing it stays with the caller.
    return common::Ok {};
}

} // namespace platform
