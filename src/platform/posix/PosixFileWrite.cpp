// Whole-file writes on POSIX: lstat and readlink to find the file, O_TMPFILE and linkat where Linux
// offers them, a named temporary and rename otherwise. A writer holds a lock on its temporary from
// its making to its rename, so a later replace can tell a dead writer's leftovers from a live
// writer's file whatever the name says.
#include "common/File.h"
#include "platform/FileWrite.h"

#include "Fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace platform {

namespace {

using common::ErrorCode;
using common::MakeError;

// As many links as the system itself follows before it says ELOOP.
constexpr int kMaxLinks = 40;
constexpr std::string_view kTempMark = ".tmp";
std::atomic<bool> g_namedOnly {false};

common::FileTrouble troubleOf(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return common::FileTrouble::Denied;
    case ENOSPC:
    case EDQUOT:
        return common::FileTrouble::NoSpace;
    case ENOENT:
    case ENOTDIR:
        return common::FileTrouble::NoDirectory;
    case EROFS:
        return common::FileTrouble::ReadOnly;
    case EISDIR:
        return common::FileTrouble::IsDirectory;
    default:
        return common::FileTrouble::Other;
    }
}

common::Error systemError(int err)
{
    return MakeError(ErrorCode::IoError, std::strerror(err), static_cast<std::int32_t>(troubleOf(err)));
}

int writeAll(int fd, common::ByteView bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// "<name>.tmp<pid>.<n>": the pid keeps writers' names apart; it says nothing of whether the writer
// lives, since pids are reused.
std::string tempName(const std::string& name)
{
    static std::atomic<unsigned> counter {0};
    return name + std::string(kTempMark) + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

// True when entry is one of our temporaries of name: "<name>.tmp<digits>", optionally ".<digits>"
// after (the older form held a random number where the pid is now).
bool isTemporary(std::string_view entry, std::string_view name)
{
    if (!entry.starts_with(name) || !entry.substr(name.size()).starts_with(kTempMark))
        return false;
    std::string_view rest = entry.substr(name.size() + kTempMark.size());
    const auto digits = [](std::string_view t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::size_t dot = rest.find('.');
    return digits(rest.substr(0, dot)) && (dot == std::string_view::npos || digits(rest.substr(dot + 1)));
}

// A kill -9 between naming a temporary and renaming it leaves the temporary; the next replace
// removes those no writer holds a lock on. The lock is held while the name goes, so a writer that
// has just made the file and not yet locked it finds its name gone and makes another. Best effort:
// a failure here must not stop the save.
void removeStaleTemporaries(const std::string& dir, const std::string& name)
{
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent* e = ::readdir(d)) {
        if (!isTemporary(e->d_name, name))
            continue;
        Fd fd(::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// Locks fd, a temporary just made at temp, for as long as it or a copy of it is open. False when
// a clean-up took the name before the lock: the caller makes another.
bool claim(int fd, const std::string& temp)
{
    int rc;
    do
        rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    struct stat mine {};
    struct stat named {};
    return rc == 0 && ::fstat(fd, &mine) == 0 && ::stat(temp.c_str(), &named) == 0 && mine.st_dev == named.st_dev
        && mine.st_ino == named.st_ino;
}

// Gives the unnamed file fd the name temp.
int linkUnnamed(int fd, const std::string& temp)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int err = errno;
    // Without /proc mounted, AT_EMPTY_PATH does the same for a caller allowed to use it.
    if (::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    return err;
}

void syncDirectory(const std::string& dir)
{
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The file already has its name; a directory that cannot be synced only weakens the promise
    // for a crash, so it is not reported as a failed write.
    if (d.get() >= 0)
        ::fsync(d.get());
}

} // namespace

common::Result<WriteTarget> FindWriteTarget(const std::string& path)
{
    namespace fs = std::filesystem;
    std::string p = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return systemError(errno);
            // "" and "name/" name no file that could be made; an empty name would also make every
            // ".tmp<pid>" of the directory look like one of its temporaries.
            if (p.empty())
                return systemError(ENOENT);
            if (fs::path(p).filename().empty())
                return systemError(EISDIR);
            return WriteTarget {p, WriteKind::Replace};
        }
        if (S_ISREG(st.st_mode))
            return WriteTarget {p, WriteKind::Replace};
        if (S_ISDIR(st.st_mode))
            return systemError(EISDIR);
        if (!S_ISLNK(st.st_mode))
            return WriteTarget {p, WriteKind::Stream};
        if (links == kMaxLinks)
            return systemError(ELOOP);
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n < 0)
            return systemError(errno);
        if (static_cast<std::size_t>(n) == link.size())
            return systemError(ENAMETOOLONG);
        link.resize(static_cast<std::size_t>(n));
        // A relative link is read from the directory that holds it.
        const fs::path next(link);
        p = next.is_absolute() ? link : (fs::path(p).parent_path() / next).string();
    }
}

namespace {

// Hands content's pieces to fd.
common::Status writeContent(int fd, const Content& content)
{
    return content([fd](common::ByteView piece) -> common::Status {
        if (const int err = writeAll(fd, piece); err != 0)
            return systemError(err);
        return common::Ok {};
    });
}

} // namespace

common::Status WriteInto(const std::string& path, const Content& content)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return systemError(errno);
    if (auto st = writeContent(fd.get(), content); !st)
        return st;
    if (fd.close() != 0)
        return systemError(errno);
    return common::Ok {};
}

void UseNamedTemporaries(bool named)
{
    g_namedOnly.store(named, std::memory_order_relaxed);
}

common::Status ReplaceFile(const std::string& path, const Content& content, bool sync)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    const std::string name = target.filename().string();
    removeStaleTemporaries(dir, name);

    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    // An unnamed file vanishes with a killed writer; it gets a name only once it is whole.
    int raw = -1;
    if (g_namedOnly.load(std::memory_order_relaxed))
        errno = EOPNOTSUPP;
    else
        raw = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    const bool unnamed = raw >= 0;
    std::string temp = (fs::path(dir) / tempName(name)).string();
    if (unnamed) {
        // Locked before it has a name, so no clean-up ever sees it unlocked.
        if (::flock(raw, LOCK_EX) != 0) {
            const int err = errno;
            ::close(raw);
            return systemError(err);
        }
    } else {
        // EISDIR and EINVAL: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return systemError(errno);
        for (int attempt = 0;; ++attempt) {
            raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (raw < 0)
                return systemError(errno);
            if (claim(raw, temp))
                break;
            const int err = errno;
            ::close(raw);
            if (attempt == 3)
                return systemError(err != 0 ? err : EAGAIN);
            temp = (fs::path(dir) / tempName(name)).string();
        }
    }
    Fd fd(raw);
    bool named = !unnamed;
    const auto fail = [&](int err) -> common::Status {
        if (named)
            ::unlink(temp.c_str());
        return systemError(err);
    };

    if (auto st = writeContent(fd.get(), content); !st) {
        if (named)
            ::unlink(temp.c_str());
        return st;
    }
    if (replacing)
        ::fchmod(fd.get(), old.st_mode & 07777);
    // Without this a crash soon after the rename can leave the new name on an empty file.
    if (sync && ::fsync(fd.get()) != 0)
        return fail(errno);
    if (unnamed) {
        if (const int err = linkUnnamed(fd.get(), temp); err != 0)
            return fail(err);
        named = true;
    }
    // The copy keeps the lock past the close, which reports a delayed write's error, until the
    // temporary has its final name.
    Fd lock(::dup(fd.get()));
    if (lock.get() < 0)
        return fail(errno);
    if (fd.close() != 0)
        return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(errno);
    lock.reset();
    if (sync)
        syncDirectory(dir);
    return common::Ok {};
}

} // namespace platform
