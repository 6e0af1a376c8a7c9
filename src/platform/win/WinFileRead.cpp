/*
 * Opens a file for binary reading with separate errors for a missing path and a directory, and
 * measures an open file by seeking to its end.
 */
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/FileRead.h"
#include "WinText.h"

namespace platform {

common::Result<std::FILE*> OpenForReading(const std::string& path)
{
    const std::wstring wide = Widen(path);
    // Asked before the open because _wfopen fails on a directory with a bare permission error.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
            return common::MakeError(common::ErrorCode::NotFound, "no such file");
        return common::MakeError(common::ErrorCode::IoError, SystemErrorText(error));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return common::MakeError(common::ErrorCode::IoError, "is a directory");
    std::FILE* file = ::_wfopen(wide.c_str(), L"rb");
    if (file == nullptr)
        return common::MakeError(common::ErrorCode::IoError, std::strerror(errno));
    return file;
}

std::optional<std::uint64_t> SizeBySeeking(std::FILE* file)
{
    // The position stays at the end, so a caller must seek back before reading. The 64-bit calls
    // matter past 2 GiB, where Windows' 32-bit long runs out.
    if (::_fseeki64(file, 0, SEEK_END) != 0)
        return std::nullopt;
    const long long end = ::_ftelli64(file);
    if (end < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

} // namespace platform
