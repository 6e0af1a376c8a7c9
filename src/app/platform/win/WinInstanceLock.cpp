// InstanceLock on a named mutex: the system frees the name with the last handle to it.
#include <windows.h>

#include "app/platform/InstanceLock.h"
#include "platform/win/WinText.h"

namespace platform {

InstanceLock::InstanceLock(std::string name, std::string)
    : m_where(std::move(name))
{
}

InstanceLock::~InstanceLock()
{
    if (m_handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

bool InstanceLock::acquire()
{
    if (m_handle != -1)
        return true;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Widen(m_where).c_str());
    if (mutex == nullptr)
        return false;
    // The name existed: another copy holds it (in this process too, for a second lock).
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(mutex);
    return true;
}

} // namespace platform
