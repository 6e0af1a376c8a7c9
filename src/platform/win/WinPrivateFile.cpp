#include "platform/PrivateFile.h"

#include "WinText.h"

namespace platform {

using common::ErrorCode;
using common::MakeError;

common::Status CreatePrivateFile(const std::string& path, common::ByteView bytes)
{
    const std::wstring wide = Widen(path);
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return MakeError(ErrorCode::Refused, "it exists already");
        return MakeError(ErrorCode::IoError, SystemErrorText(error));
    }
    DWORD written = 0;
    const bool done = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == bytes.size() && ::FlushFileBuffers(file);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!done) {
        ::DeleteFileW(wide.c_str());
        return MakeError(ErrorCode::IoError, SystemErrorText(error));
    }
    return common::Ok {};
}

common::Status CheckPrivateFile(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return MakeError(ErrorCode::NotFound, "no such file");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return MakeError(ErrorCode::Refused, "not a regular file");
    return common::Ok {};
}

} // namespace platform
