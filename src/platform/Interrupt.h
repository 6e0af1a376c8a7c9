// The user's or the system's request that a console program end: Ctrl-C and SIGTERM on POSIX;
// Ctrl-C, Ctrl-Break and the console's close on Windows.
#pragma once

namespace platform {

// While one lives, such a request sets a flag instead of ending the process; destroying it puts
// the previous handling back. At most one at a time. The flag is safe to read from any thread.
class InterruptWatch
{
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool requested() const;
};

} // namespace platform
