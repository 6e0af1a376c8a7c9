// The pool's wall clock, replaceable so tests can move time on by hand.
#pragma once

#include <chrono>
#include <string>

#include "pool/PoolRecord.h"

namespace pool {

class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 UTC. Thread-safe.
    virtual TimeMs now() const = 0;
};

class SystemClock final : public Clock
{
public:
    TimeMs now() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

// "2026-12-25T07:04:27Z"; TimeMs 0 is never and gives "".
std::string FormatIsoUtc(TimeMs t);

} // namespace pool
