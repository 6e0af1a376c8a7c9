// A PoolChecker that answers every check at once from a script, and a clock moved by hand.
#pragma once

#include <atomic>
#include <functional>

#include "pool/Clock.h"
#include "pool/PoolChecker.h"

namespace testing_support {

class ScriptedPoolChecker final : public pool::PoolChecker
{
public:
    using Script = std::function<pool::PoolCheckResult(const pool::PoolCheck&)>;
    explicit ScriptedPoolChecker(Script script, std::int32_t window = 8)
        : m_script(std::move(script))
        , m_window(window)
    {
    }

    // Starts up to window checks, then answers them in order, as a window of instant checks would.
    void run(const pool::PoolCheckSource& source, const pool::PoolCheckSink& sink,
        const pool::PoolCheckPump& pump) override
    {
        for (;;) {
            std::vector<pool::PoolCheck> inFlight;
            while (static_cast<std::int32_t>(inFlight.size()) < m_window) {
                auto check = source();
                if (!check)
                    break;
                inFlight.push_back(*check);
            }
            if (inFlight.empty())
                return;
            if (pump)
                pump(static_cast<std::int32_t>(inFlight.size()));
            for (const auto& check : inFlight) {
                pool::PoolCheckResult result = m_script(check);
                result.id = check.id;
                ++checked;
                if (!sink(result))
                    return;
            }
        }
    }
    std::int32_t window() const override { return m_window; }

    std::atomic<int> checked { 0 };

private:
    Script m_script;
    std::int32_t m_window;
};

class ManualClock final : public pool::Clock
{
public:
    explicit ManualClock(pool::TimeMs start) : m_now(start) {}
    pool::TimeMs now() const override { return m_now.load(); }
    void advance(pool::TimeMs ms) { m_now += ms; }
    void set(pool::TimeMs t) { m_now = t; }

private:
    std::atomic<pool::TimeMs> m_now;
};

} // namespace testing_support
