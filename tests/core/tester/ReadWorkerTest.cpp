#include "tester/ReadWorker.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fakes/FakeHttpClient.h"
#include "feed/Feed.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "tester/ReadTexts.h"

namespace tester {
namespace {

using namespace std::chrono_literals;
using testing_support::HangingPort;
using testing_support::LoopbackIp;

// Records what the worker says, from its thread, for the test's thread.
class Recorder final : public ReadFrontEnd, public feed::FeedObserver, public WorkerEvents
{
public:
    void readStarted(std::string_view) override { note("started"); }
    void showProgress(std::string_view text) override { note(text == kTestingText ? "testing" : "progress"); }
    void closeProgress() override { note("close"); }
    void showMessage(std::string_view, std::string_view) override { note("message"); }
    void pump(const ReadProgress&) override
    {
        const std::lock_guard lock(m_mutex);
        ++m_pumps;
        m_changed.notify_all();
    }
    void showResults(const ResultTable&, std::int32_t, std::int32_t) override { note("results"); }
    void progressStarted(std::string_view) override { note("download"); }
    void progressFinished() override { note("downloaded"); }
    void newVersion(std::string_view, std::int32_t) override { note("new version"); }
    void feedLoaded(const LoadedFeed& loaded) override
    {
        const std::lock_guard lock(m_mutex);
        m_loaded = loaded;
        m_events.push_back("loaded");
    }
    void jobFinished(std::optional<ReadOutcome> outcome, const std::string&) override
    {
        const std::lock_guard lock(m_mutex);
        m_outcomes.push_back(outcome);
        m_events.push_back("finished");
        m_changed.notify_all();
    }

    // Waits for the jobs' ends, or the read's first pump.
    bool waitFinished(std::size_t jobs)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_outcomes.size() >= jobs; });
    }
    bool waitPumped()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_pumps > 0; });
    }
    std::vector<std::string> events()
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::optional<ReadOutcome>> outcomes()
    {
        const std::lock_guard lock(m_mutex);
        return m_outcomes;
    }
    std::optional<LoadedFeed> loaded()
    {
        const std::lock_guard lock(m_mutex);
        return m_loaded;
    }

private:
    void note(std::string_view event)
    {
        const std::lock_guard lock(m_mutex);
        m_events.emplace_back(event);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<std::optional<ReadOutcome>> m_outcomes;
    std::optional<LoadedFeed> m_loaded;
    int m_pumps = 0;
};

class ReadWorkerTest : public ::testing::Test
{
protected:
    WorkerOptions options()
    {
        feed::FeedContent content;
        content.version = feed::kProgramVersion;
        content.http = { { m_hanging.ip(), m_hanging.port() } };
        content.settings = { "http://127.0.0.1:1/feed", "http://127.0.0.1:1/bbs", "http://127.0.0.1:1/" };
        auto http = std::make_shared<testing_support::FakeHttpClient>();
        http->respond(feed::BuildFeedContainer(content));
        WorkerOptions o;
        o.http = http;
        o.load.settingsPath = (m_dir.path() / "Norvane.dat").string();
        o.read.batch.maxPolls = 3000; // a minute of polls: only a stop ends the probes early
        return o;
    }

    testing_support::TempDir m_dir;
    HangingPort m_hanging { LoopbackIp(0, 0, 33) };
    Recorder m_recorder;
};

TEST_F(ReadWorkerTest, JobsRunOneAtATimeAndEndWithTheirOutcome)
{
    ReadWorker worker(options(), m_recorder, m_recorder, m_recorder, "forum", "home");
    ASSERT_TRUE(worker.load());
    ASSERT_TRUE(m_recorder.waitFinished(1));
    const auto loaded = m_recorder.loaded();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->feed->empty());
    ASSERT_TRUE(loaded->saved);
    EXPECT_TRUE(*loaded->saved);
    EXPECT_EQ(loaded->homeUrl, "home"); // no settings file to take links from before this load

    // The feed handed out stays as it was while the next load replaces the worker's own.
    const common::Bytes before = *loaded->feed;
    ASSERT_TRUE(worker.read(feed::ProxyKind::Http, false));
    ASSERT_TRUE(m_recorder.waitFinished(2));
    EXPECT_EQ(m_recorder.outcomes(), (std::vector<std::optional<ReadOutcome>> { std::nullopt, ReadOutcome::Filled }));
    EXPECT_EQ(worker.readCommand().testRunCount(), 1);
    EXPECT_EQ(*loaded->feed, before);
    EXPECT_EQ(m_recorder.events(),
        (std::vector<std::string> { "download", "downloaded", "loaded", "finished", "started", "testing", "close",
            "results", "finished" }));
}

TEST_F(ReadWorkerTest, StopEndsARunningReadAtOnceAndNoJobStartsAfter)
{
    ReadWorker worker(options(), m_recorder, m_recorder, m_recorder, "forum", "home");
    ASSERT_TRUE(worker.load());
    ASSERT_TRUE(m_recorder.waitFinished(1));
    ASSERT_TRUE(worker.read(feed::ProxyKind::Http, true));
    ASSERT_TRUE(m_recorder.waitPumped()); // the probe waits on a connect that never completes
    EXPECT_TRUE(worker.busy());
    EXPECT_FALSE(worker.load()); // one job at a time

    const auto stoppedAt = std::chrono::steady_clock::now();
    worker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 2s);
    EXPECT_FALSE(worker.busy());
    EXPECT_EQ(m_recorder.outcomes().back(), ReadOutcome::Cancelled);
    EXPECT_FALSE(worker.load());
    EXPECT_FALSE(worker.read(feed::ProxyKind::Http, false));
}

} // namespace
} // namespace tester
