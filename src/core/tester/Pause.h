// A sleep that a stop request cuts short.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tester {

// Sleeps for period, or less when cancel is requested meanwhile.
inline void PauseFor(std::chrono::milliseconds period, const std::stop_token& cancel)
{
    if (!cancel.stop_possible()) {
        std::this_thread::sleep_for(period);
        return;
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, cancel, period, [] { return false; });
}

} // namespace tester
