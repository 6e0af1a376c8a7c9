// serve's log: lines go into a bounded buffer that a thread of its own writes out, so a reader of
// the log that stops reading never holds the event loop. Past the bound lines are dropped and
// counted, and a line in their place says how many.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>

namespace cli {

class AccessLog
{
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t(1) << 20;

    explicit AccessLog(std::ostream& out, std::size_t capacity = kDefaultCapacity);
    // close(kCloseWait).
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    // Adds one line (its newline is added here). From any thread; never waits for the output.
    void line(std::string_view text);
    // Lines dropped so far because the buffer was full.
    std::uint64_t dropped() const;
    // Writes out what is buffered and ends the writer. An output that takes nothing for wait is
    // given up on: the writer is left to finish on its own, and false comes back.
    bool close(std::chrono::milliseconds wait = kCloseWait);

    static constexpr std::chrono::milliseconds kCloseWait { 2000 };

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace cli
