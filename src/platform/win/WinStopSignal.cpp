// StopSignal on a manual-reset event: once set it stays set, so every wait sees it.
#include <windows.h>

#include "platform/StopSignal.h"

namespace platform {

bool StopSignal::open()
{
    close();
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return false;
    m_handle = reinterpret_cast<std::intptr_t>(event);
    return true;
}

void StopSignal::close()
{
    if (m_handle == kNone)
        return;
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}

void StopSignal::raise()
{
    if (m_handle == kNone)
        return;
    ::SetEvent(reinterpret_cast<HANDLE>(m_handle));
}

} // namespace platform
