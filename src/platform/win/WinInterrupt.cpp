// InterruptWatch on a console control handler: Windows has no SIGTERM, and Ctrl-Break, the
// console's close, log-off and shut-down come only this way.
#include <windows.h>

#include <atomic>

#include "platform/Interrupt.h"

namespace platform {

namespace {

std::atomic<bool> interrupted { false };

BOOL WINAPI onControl(DWORD)
{
    interrupted = true;
    return TRUE; // handled: the process is not ended at once
}

} // namespace

InterruptWatch::InterruptWatch()
{
    interrupted = false;
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

InterruptWatch::~InterruptWatch()
{
    ::SetConsoleCtrlHandler(onControl, FALSE);
}

bool InterruptWatch::requested() const
{
    return interrupted.load();
}

} // namespace platform
