// InstanceLock on flock(2): the kernel drops the lock with the last descriptor, so a crashed copy
// leaves nothing that blocks the next one.
#include "app/platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::InstanceLock(std::string name, std::string lockDirectory)
    : m_where(std::move(lockDirectory) + "/" + std::move(name) + ".lock")
{
}

InstanceLock::~InstanceLock()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

bool InstanceLock::acquire()
{
    if (m_handle >= 0)
        return true;
    const int fd = ::open(m_where.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

} // namespace platform
