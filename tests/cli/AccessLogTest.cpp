// serve's log: a reader that stops reading must never hold the caller, and what is lost is said.
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>
#include <string>

#include "cli/AccessLog.h"

namespace {

// An output that takes nothing until opened, as a pipe whose reader has stopped.
class GateBuffer : public std::streambuf
{
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    // Until the writer is inside a write.
    void waitEntered()
    {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [this] { return m_entered; });
    }
    std::string text()
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_opened.notify_all();
        m_opened.wait(lock, [this] { return m_open; });
        m_text.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    bool m_entered = false;
    std::string m_text;
};

TEST(AccessLog, AStuckReaderCostsLinesNotTheCaller)
{
    GateBuffer gate;
    std::ostream out(&gate);
    cli::AccessLog log(out, 1000);
    // The writer takes the first line and sticks in it; then 1000 bytes buffer, and the rest go.
    log.line("first");
    gate.waitEntered();
    for (int i = 0; i < 200; ++i)
        log.line("line " + std::to_string(1000 + i));
    EXPECT_GT(log.dropped(), 50u);
    const auto kept = 200 - log.dropped();
    gate.open();
    // Once what was kept is out, the next line brings the count with it; no need to wait for the end.
    const auto waitFor = [&gate](const std::string& what) {
        for (int i = 0; i < 1000 && gate.text().find(what) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return gate.text().find(what) != std::string::npos;
    };
    ASSERT_TRUE(waitFor("line " + std::to_string(1000 + kept - 1) + "\n"));
    log.line("after");
    EXPECT_TRUE(waitFor("after\n"));
    EXPECT_TRUE(log.close());

    const std::string text = gate.text();
    EXPECT_TRUE(text.starts_with("first\n")) << text.substr(0, 100);
    // Whatever fitted came through whole and in order, then the count of what did not.
    const auto dropped = log.dropped();
    const std::string notice = "norvane-cli: " + std::to_string(dropped) + " log lines dropped";
    const auto at = text.find(notice);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("(the log's reader fell behind)\nafter\n")) << text.substr(at);
    std::istringstream keptLines(text.substr(0, at));
    std::string line;
    std::getline(keptLines, line);
    int expected = 1000;
    while (std::getline(keptLines, line))
        EXPECT_EQ(line, "line " + std::to_string(expected++));
    EXPECT_EQ(static_cast<std::uint64_t>(expected - 1000) + dropped, 200u);
}

TEST(AccessLog, LinesArriveWholeAndInOrderFromManyThreads)
{
    std::ostringstream out;
    {
        cli::AccessLog log(out);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 1000; ++i)
                    log.line(std::to_string(t) + " " + std::to_string(i));
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(log.dropped(), 0u);
    }
    std::istringstream in(out.str());
    int next[4] = {};
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        const int t = line[0] - '0';
        ASSERT_TRUE(t >= 0 && t < 4) << line;
        EXPECT_EQ(line.substr(2), std::to_string(next[t]++));
        ++lines;
    }
    EXPECT_EQ(lines, 4000);
}

} // namespace
