// Whole-file writes on Windows: a named temporary beside the file, flushed with FlushFileBuffers
// and put in place with MoveFileEx. Windows has no unnamed files: the writer holds its temporary
// open from its making to its move, and the next replace in that directory removes those nobody
// holds, so a dead writer's leftovers go whatever their names say.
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

// "<name>.tmp<pid>.<n>": the pid keeps writers' names apart; it says nothing of whether the writer
// lives, since pids are reused.
std::wstring tempName(const std::wstring& name)
{
    static std::atomic<unsigned> counter { 0 };
    return name + std::wstring(kTempMark) + std::to_wstring(::GetCurrentProcessId()) + L"."
        + std::to_wstring(counter++);
}

// Removes "<name>.tmp<digits>[.<digits>]" files in dir that no handle holds: the open with no
// sharing fails while a writer has it, and deletes it on close when none has.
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
            return !t.empty() && t.find_first_not_of(L"0123456789") == std::wstring_view::npos;
        };
        if (!digitsOnly(pidText) || !digitsOnly(count) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        HANDLE stale = ::CreateFileW((dir / found.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (stale != INVALID_HANDLE_VALUE)
            ::CloseHandle(stale);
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

void UseNamedTemporaries(bool) {}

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
    // Held open until it has its final name: the share of delete alone lets the move go on
    // while it is open, and keeps every other open out, the clean-up's included.
    Handle file(::CreateFileW(
        temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr));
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
    // MOVEFILE_WRITE_THROUGH returns only when the move is on the disk too.
    if (ok
        && !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0))) {
        ok = false;
        error = ::GetLastError();
    }
    if (!file.close() && ok) {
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
