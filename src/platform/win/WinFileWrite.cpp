// Whole-file writes on Windows: a named temporary beside the file, flushed with FlushFileBuffers
// and put in place with MoveFileEx. Windows has no unnamed files, so the temporaries of writers
// that no longer run are removed at the next replace in that directory.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/File.h"
#include "platform/FileWrite.h"
#include "WinText.h"

// winbase.h's ReplaceFile macro would rename the function defined here.
#undef ReplaceFile

namespace platform {

namespace {

using common::ErrorCode;
using common::MakeError;

// As many links as POSIX follows before it gives up.
constexpr int kMaxLinks = 40;
constexpr std::wstring_view kTempMark = L".tmp";

common::FileTrouble troubleOf(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return common::FileTrouble::Denied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return common::FileTrouble::NoSpace;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return common::FileTrouble::NoDirectory;
    case ERROR_WRITE_PROTECT:
        return common::FileTrouble::ReadOnly;
    default:
        return common::FileTrouble::Other;
    }
}

common::Error lastError()
{
    const DWORD error = ::GetLastError();
    return MakeError(ErrorCode::IoError, SystemErrorText(error), static_cast<std::int32_t>(troubleOf(error)));
}

class Handle
{
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    bool close()
    {
        const bool ok = !valid() || ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_handle;
};

bool writeAll(HANDLE file, common::ByteView bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// "<name>.tmp<pid>.<n>": the pid says whose it is, so a later replace can tell a dead writer's
// leftovers from a live writer's file.
std::wstring tempName(const std::wstring& name)
{
    static std::atomic<unsigned> counter { 0 };
    return name + std::wstring(kTempMark) + std::to_wstring(::GetCurrentProcessId()) + L"."
        + std::to_wstring(counter++);
}

bool processRuns(DWORD pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return ::GetLastError() == ERROR_ACCESS_DENIED; // someone else's, and alive
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

// Removes "<name>.tmp<pid>.<n>" files in dir whose writer has ended.
void removeLeftovers(const std::filesystem::path& dir, const std::wstring& name)
{
    const std::wstring prefix = name + std::wstring(kTempMark);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((dir / (prefix + L"*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // "<pid>" or "<pid>.<n>", digits only; anything else is not ours to remove.
        const std::wstring_view rest = std::wstring_view(found.cFileName).substr(prefix.size());
        const auto dot = rest.find(L'.');
        const std::wstring_view pidText = rest.substr(0, dot);
        const std::wstring_view count = dot == std::wstring_view::npos ? L"0" : rest.substr(dot + 1);
        const auto digitsOnly = [](std::wstring_view t) {
            return !t.empty() && t.size() <= 10 && t.find_first_not_of(L"0123456789") == std::wstring_view::npos;
        };
        if (!digitsOnly(pidText) || !digitsOnly(count))
            continue;
        const unsigned long long pid = std::wcstoull(std::wstring(pidText).c_str(), nullptr, 10);
        if (pid == ::GetCurrentProcessId() || (pid <= 0xFFFFFFFFull && processRuns(static_cast<DWORD>(pid))))
            continue;
        ::DeleteFileW((dir / found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

} // namespace

common::Result<WriteTarget> FindWriteTarget(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path current(Widen(path));
    for (int links = 0;; ++links) {
        const DWORD attributes = ::GetFileAttributesW(current.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND)
                return WriteTarget { Narrow(current.native()), WriteKind::Replace };
            return MakeError(ErrorCode::IoError, SystemErrorText(error), static_cast<std::int32_t>(troubleOf(error)));
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && fs::is_symlink(fs::symlink_status(current))) {
            if (links == kMaxLinks)
                return MakeError(ErrorCode::IoError, "too many levels of symbolic links");
            std::error_code ec;
            const fs::path target = fs::read_symlink(current, ec);
            if (ec)
                return MakeError(ErrorCode::IoError, ec.message());
            current = target.is_absolute() ? target : current.parent_path() / target;
            continue;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return MakeError(ErrorCode::IoError, std::strerror(EISDIR), // the words POSIX uses
                static_cast<std::int32_t>(common::FileTrouble::IsDirectory));
        // A console, NUL or a pipe is written into; a file on a disk is replaced.
        Handle probe(::CreateFileW(current.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, 0, nullptr));
        const bool disk = !probe.valid() || ::GetFileType(probe.get()) == FILE_TYPE_DISK;
        return WriteTarget { Narrow(current.native()), disk ? WriteKind::Replace : WriteKind::Stream };
    }
}

namespace {

// Hands content's pieces to file.
common::Status writeContent(HANDLE file, const Content& content)
{
    return content([file](common::ByteView piece) -> common::Status {
        if (!writeAll(file, piece))
            return lastError();
        return common::Ok {};
    });
}

} // namespace

common::Status WriteInto(const std::string& path, const Content& content)
{
    Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, 0, nullptr));
    if (!file.valid())
        return lastError();
    if (auto st = writeContent(file.get(), content); !st)
        return st;
    if (!file.close())
        return lastError();
    return common::Ok {};
}

common::Status ReplaceFile(const std::string& path, const Content& content, bool sync)
{
    namespace fs = std::filesystem;
    const fs::path target(Widen(path));
    fs::path dir = target.parent_path();
    const std::wstring name = target.filename().native();
    removeLeftovers(dir.empty() ? fs::path(L".") : dir, name);
    const fs::path temp = dir / tempName(name);

    // The new file keeps what the old one was marked with (hidden, say), but not read-only, which
    // would refuse the next replace.
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    attributes = attributes == INVALID_FILE_ATTRIBUTES
        ? FILE_ATTRIBUTE_NORMAL
        : (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                            | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED))
            | FILE_ATTRIBUTE_NORMAL;
    Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
    if (!file.valid())
        return lastError();
    if (auto st = writeContent(file.get(), content); !st) {
        file.close();
        ::DeleteFileW(temp.c_str());
        return st;
    }
    bool ok = true;
    // Without this a crash soon after the move can leave the new name on an empty file.
    if (ok && sync)
        ok = ::FlushFileBuffers(file.get()) != 0;
    DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!file.close() && ok) {
        ok = false;
        error = ::GetLastError();
    }
    // MOVEFILE_WRITE_THROUGH returns only when the move is on the disk too.
    if (ok
        && !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0))) {
        ok = false;
        error = ::GetLastError();
    }
    if (!ok) {
        ::DeleteFileW(temp.c_str());
        return MakeError(ErrorCode::IoError, SystemErrorText(error));
    }
    return common::Ok {};
}

} // namespace platform
