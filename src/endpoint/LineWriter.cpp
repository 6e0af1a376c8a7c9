#include "endpoint/LineWriter.h"

namespace endpoint {

LineWriter::LineWriter(std::ostream& out)
    : m_out(out)
    , m_thread([this] { run(); })
{
}

// A flag under the mutex rather than the thread's stop token: a wait on a stop token leaves a
// stop_callback behind, whose end mingw's libstdc++ can miss, hanging the join under wine.
LineWriter::~LineWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
}

void LineWriter::write(std::string line)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_lines.size() >= kMaxQueued) {
            ++m_dropped;
            return;
        }
        m_lines.push_back(std::move(line));
    }
    m_ready.notify_one();
}

void LineWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [this] { return !m_lines.empty() || m_stopping; });
        std::deque<std::string> lines;
        lines.swap(m_lines);
        const std::size_t dropped = m_dropped;
        m_dropped = 0;
        lock.unlock();
        if (dropped > 0)
            m_out << "norvane-cli: " << dropped << " log lines dropped\n";
        for (const auto& line : lines)
            m_out << line << '\n';
        m_out.flush();
        lock.lock();
        if (m_stopping && m_lines.empty())
            return;
    }
}

} // namespace endpoint
