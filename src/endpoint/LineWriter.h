// Log lines written by a thread of their own, so the loop that logs never waits on a slow stderr.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace endpoint {

class LineWriter
{
public:
    // At most this many lines wait; past it new ones are counted and dropped.
    static constexpr std::size_t kMaxQueued = 10000;

    explicit LineWriter(std::ostream& out);
    // Writes what is queued, then stops.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // From any thread; never blocks on the stream.
    void write(std::string line);

private:
    void run();

    std::ostream& m_out;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::string> m_lines;
    std::size_t m_dropped = 0;
    bool m_stopping = false;
    std::jthread m_thread;
};

} // namespace endpoint
