#include "cli/AccessLog.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

namespace {

constexpr std::chrono::milliseconds kGather { 20 };
constexpr std::size_t kBatch = 64 * 1024;

} // namespace

// Shared with the writer, so a writer given up on at close still has what it works on.
struct AccessLog::State
{
    State(std::ostream& output, std::size_t limit)
        : out(output)
        , capacity(limit)
    {
    }

    // The notice for lines dropped since the last one that fitted, put where they would have stood.
    void noteDropped()
    {
        if (unreported == 0)
            return;
        pending += "norvane-cli: " + std::to_string(unreported) + " log lines dropped (the log's reader fell behind)\n";
        unreported = 0;
    }

    void write()
    {
        std::string batch;
        std::unique_lock lock(mutex);
        for (;;) {
            // Lines are gathered for a moment: one write for many, and the loop seldom wakes us.
            wake.wait(lock, [this] { return !pending.empty() || closing; });
            wake.wait_for(lock, kGather, [this] { return pending.size() >= kBatch || closing; });
            if (pending.empty()) {
                noteDropped();
                if (pending.empty())
                    break;
            }
            batch.clear();
            batch.swap(pending);
            lock.unlock();
            out.write(batch.data(), static_cast<std::streamsize>(batch.size()));
            out.flush();
            lock.lock();
        }
        done = true;
        finished.notify_all();
    }

    std::ostream& out;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::string pending;
    std::uint64_t unreported = 0;
    std::uint64_t droppedTotal = 0;
    bool closing = false;
    bool done = false;
    std::thread writer;
};

AccessLog::AccessLog(std::ostream& out, std::size_t capacity)
    : m_state(std::make_shared<State>(out, capacity))
{
    m_state->writer = std::thread([state = m_state] { state->write(); });
}

AccessLog::~AccessLog()
{
    close();
}

void AccessLog::line(std::string_view text)
{
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        if (s.closing)
            return;
        // Room for the line and for the notice that may have to go before it.
        if (s.pending.size() + text.size() + 1 + (s.unreported ? 96 : 0) > s.capacity) {
            ++s.unreported;
            ++s.droppedTotal;
            return;
        }
        const bool wasEmpty = s.pending.empty();
        const bool wasSmall = s.pending.size() < kBatch;
        s.noteDropped();
        s.pending.append(text).push_back('\n');
        // The writer waits for the first line, then for a batch or the end of its pause.
        if (!wasEmpty && !(wasSmall && s.pending.size() >= kBatch))
            return;
    }
    s.wake.notify_one();
}

std::uint64_t AccessLog::dropped() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->droppedTotal;
}

bool AccessLog::close(std::chrono::milliseconds wait)
{
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    if (!s.writer.joinable())
        return s.done;
    s.closing = true;
    s.wake.notify_one();
    const bool drained = s.finished.wait_for(lock, wait, [&s] { return s.done; });
    lock.unlock();
    if (drained)
        s.writer.join();
    else
        s.writer.detach(); // stuck in a write nobody takes; the process may end without it
    return drained;
}

} // namespace cli
