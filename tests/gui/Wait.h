// Waiting in the widget tests for what the windows' worker threads post back.
#pragma once

#include <chrono>
#include <functional>

#include <QDeadlineTimer>
#include <QTest>

namespace testing_support {

// Runs the event loop until done() holds; false when limit passed first.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(2);
    }
    return true;
}

} // namespace testing_support
