/*
 * Maps a whole file read-only and remembers which file it was, so that a later call can tell
 * whether the path still leads to the same unmodified file. Open records volume, index, size and
 * write time from the open handle; changedOnDisk opens the path afresh and compares all four. The
 * file handle and mapping handle are both closed before Open returns, leaving the view as the one
 * thing release() has to undo.
 */
#include <windows.h>

#include "platform/FileMap.h"
#include "WinText.h"

namespace platform {

// A file mapped here cannot be cut short by another program (Windows refuses to truncate it), so
// no read can fault: damaged() stays false. changedOnDisk knows the file by volume and index.
namespace {

common::Error Failed(common::ErrorCode code, const std::string& path, const std::string& reason)
{
    return common::MakeError(code, path + ": " + reason);
}

// Joins the two halves of the write time into one number to compare: high 1 and low 5 give
// 4294967301.
std::int64_t Written(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (std::int64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
}

} // namespace

// Leaves the object empty, so a second call finds a null pointer and unmaps nothing.
void MappedFile::release()
{
    if (m_data != nullptr)
        ::UnmapViewOfFile(m_data);
    m_data = nullptr;
    m_size = m_length = 0;
}

common::Result<MappedFile> MappedFile::Open(const std::string& path, std::uint64_t maxSize)
{
    const std::wstring wide = Widen(path);
    // Sharing write and delete lets the open succeed beside programs that already hold the file
    // for writing.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
            return Failed(common::ErrorCode::NotFound, path, "no such file");
        if (error == ERROR_ACCESS_DENIED && (::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return Failed(common::ErrorCode::IoError, path, "is a directory");
        return Failed(common::ErrorCode::IoError, path, SystemErrorText(error));
    }
    // Each return past this point goes through here, so the file handle is closed on success and
    // failure alike.
    const auto closeFile = [file](common::Result<MappedFile> r) {
        ::CloseHandle(file);
        return r;
    };
    BY_HANDLE_FILE_INFORMATION info {};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info))
        return closeFile(Failed(common::ErrorCode::InvalidArgument, path, "not a regular file"));
    const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxSize)
        return closeFile(Failed(common::ErrorCode::InvalidArgument, path,
            std::to_string(size) + " bytes is more than the limit of " + std::to_string(maxSize)));
    MappedFile mapped;
    mapped.m_path = path;
    mapped.m_device = info.dwVolumeSerialNumber;
    mapped.m_inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    mapped.m_modified = Written(info);
    // CreateFileMapping refuses an empty file, so one succeeds with no view; its identity is
    // already recorded, and changedOnDisk still works.
    if (size == 0)
        return closeFile(std::move(mapped));
    HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr)
        return closeFile(Failed(common::ErrorCode::IoError, path, SystemErrorText(::GetLastError())));
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // Read before CloseHandle can overwrite it; it matters only if the view is null.
    const DWORD viewError = ::GetLastError();
    ::CloseHandle(mapping); // the view keeps the mapping
    if (view == nullptr)
        return closeFile(Failed(common::ErrorCode::IoError, path, SystemErrorText(viewError)));
    mapped.m_data = static_cast<const std::uint8_t*>(view);
    mapped.m_size = mapped.m_length = static_cast<std::size_t>(size);
    return closeFile(std::move(mapped));
}

bool MappedFile::damaged() const
{
    return false;
}

bool MappedFile::changedOnDisk() const
{
    const std::wstring wide = Widen(m_path);
    // Access 0 is enough to query the file's information and asks for no right to read its
    // contents.
    HANDLE file = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A path that can't be opened or queried counts as changed.
    if (file == INVALID_HANDLE_VALUE)
        return true;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool got = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!got)
        return true;
    const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Volume and index tell another file put at this path; size and write time tell an edit of the
    // same one.
    return info.dwVolumeSerialNumber != m_device ||
        ((std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow) != m_inode || size != m_size ||
        Written(info) != m_modified;
}

bool MappingBlocksReplace()
{
    return true;
}

} // namespace platform
