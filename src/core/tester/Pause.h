// A sleep that a stop request cuts short.
#pragma once

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>

namespace tester {

// Sleeps for period, or less when cancel is requested meanwhile. The token is looked at in short
// slices rather than through a stop_callback: where the standard library has no futex (mingw-w64),
// a callback's end can miss its wake-up and the thread that set it up then waits for ever.
inline void PauseFor(std::chrono::milliseconds period, const std::stop_token& cancel)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kSlice { 5 };
    if (!cancel.stop_possible()) {
        std::this_thread::sleep_for(period);
        return;
    }
    const auto end = Clock::now() + period;
    while (!cancel.stop_requested()) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, kSlice));
    }
}

} // namespace tester
