// The read command's random generator: numbers 0..2^31-1 from a seed.
#pragma once

#include <cstdint>
#include <random>

namespace tester {

// The upper 31 bits of std::mt19937. Its sequence is fixed by the C++ standard, so one seed gives
// the same draws on every platform and library. Not thread-safe.
class ProxyRandom
{
public:
    explicit ProxyRandom(std::uint32_t seed = 0)
        : m_engine(seed)
    {
    }

    void seed(std::uint32_t value) { m_engine.seed(value); }
    // The next number, 0 to 2^31 - 1.
    std::uint32_t next() { return static_cast<std::uint32_t>(m_engine()) >> 1; }

private:
    std::mt19937 m_engine;
};

} // namespace tester
