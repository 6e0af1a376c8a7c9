// A sleep that a stop request cuts short.
#pragma once

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>

namespace tester {

// Sleeps for period, or less when cancel is requested meanwhile: in slices of at most 5 ms, each
// checking the request. Plain sleeps rather than a condition variable's timed wait, which under
// wine's winpthreads was seen to hang past its time once a stop had been requested.
inline void PauseFor(std::chrono::milliseconds period, const std::stop_token& cancel)
{
    constexpr std::chrono::milliseconds kSlice { 5 };
    const auto until = std::chrono::steady_clock::now() + period;
    while (!cancel.stop_requested()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        std::this_thread::sleep_for(std::min(left, kSlice));
    }
}

} // namespace tester
