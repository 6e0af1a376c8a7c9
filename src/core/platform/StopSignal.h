// A one-shot signal that a waiting thread watches together with a socket.
#pragma once

#include <cstdint>

namespace platform {

// Owns one OS object (an eventfd on Linux, an event on Windows) that the connect wait can watch.
// open() and close() belong to one controlling thread; raise() may come from any thread while
// another thread waits on handle().
class StopSignal
{
public:
    StopSignal() = default;
    ~StopSignal() { close(); }
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Makes a fresh, lowered signal, closing any previous one. False when the OS refuses.
    bool open();
    // Releases the OS object; safe when none is open.
    void close();
    bool valid() const { return m_handle != kNone; }
    // Wakes every wait on this signal, now and later. Does nothing when none is open.
    void raise();
    std::intptr_t handle() const { return m_handle; }

    static constexpr std::intptr_t kNone = -1;

private:
    std::intptr_t m_handle = kNone;
};

} // namespace platform
