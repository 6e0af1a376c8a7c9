/*
 * Creates a file that only its owner can read or write, and checks that an existing file is still
 * closed to group and others. Creation opens, sets the mode, writes, syncs and closes in that
 * order; a failed write or sync unlinks the name, so a retry does not meet its own leftover as
 * EEXIST.
 */
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

using common::ErrorCode;
using common::MakeError;

common::Status CreatePrivateFile(const std::string& path, common::ByteView bytes)
{
    // O_EXCL: never through a link or over a file that is there, however it got there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return MakeError(errno == EEXIST ? ErrorCode::Refused : ErrorCode::IoError,
            errno == EEXIST ? "it exists already" : std::strerror(errno));
    // The mode asked for passes the umask, which can only take bits away; fchmod states it anyway.
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that arrived before any byte went out: try the same range again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Copied before close and unlink, either of which may overwrite errno.
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return MakeError(ErrorCode::IoError, reason);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(path.c_str());
        return MakeError(ErrorCode::IoError, reason);
    }
    return common::Ok {};
}

common::Status CheckPrivateFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return MakeError(errno == ENOENT ? ErrorCode::NotFound : ErrorCode::IoError,
            errno == ENOENT ? "no such file" : std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return MakeError(ErrorCode::Refused, "not a regular file");
    // Owner bits are not looked at: 0600 and 0400 pass, while 0640 leaves 040 under the mask and
    // is refused.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return MakeError(ErrorCode::Refused, "others may read or write it (chmod 600 it)");
    return common::Ok {};
}

} // namespace platform
