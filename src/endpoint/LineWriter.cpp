#include "endpoint/LineWriter.h"

namespace endpoint {

LineWriter::LineWriter(std::ostream& out)
    : m_out(out)
    , m_thread([this](std::stop_token stop) { run(stop); })
{
}

LineWriter::~LineWriter()
{
    m_thread.request_stop();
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

void LineWriter::run(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, stop, [this] { return !m_lines.empty(); });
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
        if (stop.stop_requested() && m_lines.empty())
            return;
    }
}

} // namespace endpoint
