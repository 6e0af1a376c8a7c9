// A Pinger that answers from a script and remembers what it was asked.
#pragma once

#include <cstdint>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

#include "platform/Pinger.h"

namespace testing_support {

class ScriptedPinger final : public platform::Pinger
{
public:
    struct Call
    {
        std::uint32_t ip;
        int timeoutMs;
    };

    // Answers in order; an echo past the end of the script fails the test.
    std::deque<common::Result<platform::EchoReply>> script;
    std::vector<Call> calls;

    void answer(int bytes, int ttl, int roundTripMs)
    {
        script.push_back(platform::EchoReply { bytes, static_cast<std::uint8_t>(ttl), roundTripMs });
    }
    void silence() { script.push_back(platform::EchoReply {}); }
    void fail(std::string message, platform::PingTrouble trouble = platform::PingTrouble::None)
    {
        script.push_back(
            common::MakeError(common::ErrorCode::IoError, std::move(message), static_cast<std::int32_t>(trouble)));
    }

    common::Result<platform::EchoReply> echo(std::uint32_t ip, int timeoutMs, std::stop_token) override
    {
        calls.push_back({ ip, timeoutMs });
        if (script.empty()) {
            ADD_FAILURE() << "echo beyond the script";
            return platform::EchoReply {};
        }
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
};

} // namespace testing_support
