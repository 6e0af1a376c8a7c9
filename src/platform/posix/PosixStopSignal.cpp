// StopSignal on an eventfd: poll() sees it readable once raised.
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/StopSignal.h"

namespace platform {

bool StopSignal::open()
{
    close();
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return false;
    m_handle = fd;
    return true;
}

void StopSignal::close()
{
    if (m_handle == kNone)
        return;
    ::close(static_cast<int>(m_handle));
    m_handle = kNone;
}

void StopSignal::raise()
{
    if (m_handle == kNone)
        return;
    const std::uint64_t one = 1;
    // The counter only has to become non-zero; a full counter (EAGAIN) is already raised.
    [[maybe_unused]] ssize_t n = ::write(static_cast<int>(m_handle), &one, sizeof one);
}

} // namespace platform
