#include "tester/Jxscanport.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <system_error>

#include "support/Loopback.h"

namespace tester {
namespace {

using namespace std::chrono_literals;
using testing_support::AcceptingPort;
using testing_support::HangingPort;
using testing_support::LoopbackIp;
using testing_support::RefusingPort;

// Counts the system connector's calls, and can refuse sockets.
class CountingConnector : public platform::Connector
{
public:
    platform::SocketHandle openSocket() override
    {
        if (refuseSockets)
            return platform::kNoSocket;
        ++opened;
        return platform::SystemConnector().openSocket();
    }
    platform::ConnectStart startConnect(platform::SocketHandle s, std::uint32_t ip, std::uint16_t port) override
    {
        return platform::SystemConnector().startConnect(s, ip, port);
    }
    platform::WaitOutcome waitConnected(
        platform::SocketHandle s, const platform::StopSignal& stop, std::uint32_t timeoutMs) override
    {
        return platform::SystemConnector().waitConnected(s, stop, timeoutMs);
    }
    void closeSocket(platform::SocketHandle s) override
    {
        ++closed;
        platform::SystemConnector().closeSocket(s);
    }
    platform::StopHandle openStop() override
    {
        return refuseStops ? platform::kNoStop : platform::SystemConnector().openStop();
    }
    void raiseStop(platform::StopHandle stop) override { platform::SystemConnector().raiseStop(stop); }
    void closeStop(platform::StopHandle stop) override { platform::SystemConnector().closeStop(stop); }

    bool refuseSockets = false;
    bool refuseStops = false;
    std::atomic<int> opened { 0 };
    std::atomic<int> closed { 0 };
};

ProxyEntry target(std::uint32_t ip, std::int32_t port)
{
    ProxyEntry e {};
    e.ip = ip;
    e.port = port;
    e.ipKey = 0x7F000001;
    SetLocation(e, "ride along");
    e.socketHandle = 77; // whatever the copy carries is overwritten by Start
    e.status = 99;
    e.elapsedMs = 1234;
    return e;
}

// Waits for the probe's own outcome; fails the test if it takes longer than a generous bound.
bool finishes(const JXScanPort& probe, std::chrono::milliseconds bound = 3s)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (probe.running.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    return !probe.running.load();
}

TEST(Jxscanport, RecordsWhatTheConnectAttemptDid)
{
    AcceptingPort accepting;
    RefusingPort refusing;
    struct Case
    {
        const char* name;
        std::uint32_t ip;
        std::int32_t port;
        std::int32_t status;
    };
    const Case cases[] = {
        { "accepting", accepting.ip(), accepting.port(), psConnected },
        { "refused", refusing.ip(), refusing.port(), psNotConnected },
        { "port above 65535 uses its low 16 bits", accepting.ip(), 65536 + accepting.port(), psConnected },
        { "high bits of a refused port", refusing.ip(), 3 * 65536 + refusing.port(), psNotConnected },
        { "negative port value", accepting.ip(), static_cast<std::int32_t>(0xFFFF0000u | accepting.port()),
            psConnected },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeOptions options;
        options.waitMs = 60'000; // a refusal must end the probe at once, not at the time limit
        JXScanPort probe(options);
        probe.entry = target(c.ip, c.port);
        probe.Start();
        ASSERT_TRUE(finishes(probe));
        EXPECT_EQ(probe.entry.status, c.status);
        EXPECT_GE(probe.entry.elapsedMs, 0);
        if (c.status != psConnected) {
            EXPECT_EQ(probe.entry.elapsedMs, 0);
        }
        EXPECT_EQ(probe.entry.socketHandle, -1);
        EXPECT_EQ(probe.entry.port, c.port);
        EXPECT_EQ(Location(probe.entry), "ride along");
    }
}

TEST(Jxscanport, HangingConnectEndsNotConnectedAtTheTimeLimit)
{
    HangingPort hanging;
    CountingConnector connector;
    ProbeOptions options;
    options.waitMs = 150;
    options.connector = &connector;
    JXScanPort probe(options);
    probe.entry = target(hanging.ip(), hanging.port());
    probe.Start();
    EXPECT_TRUE(probe.running.load()); // entry is the probe's own until running clears
    ASSERT_TRUE(finishes(probe));
    EXPECT_EQ(probe.entry.status, psNotConnected);
    EXPECT_EQ(probe.entry.elapsedMs, 0);
    EXPECT_EQ(connector.opened.load(), 1);
    EXPECT_EQ(connector.closed.load(), 1);
}

TEST(Jxscanport, StopEndsARunningProbeAtOnceAndForGood)
{
    HangingPort hanging;
    CountingConnector connector;
    ProbeOptions options;
    options.connector = &connector; // the real 5-second wait
    JXScanPort probe(options);
    probe.entry = target(hanging.ip(), hanging.port());
    probe.Start();
    ASSERT_TRUE(probe.running.load());

    const auto before = std::chrono::steady_clock::now();
    probe.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s); // not the probe's 5-second wait
    EXPECT_FALSE(probe.running.load());
    EXPECT_EQ(probe.entry.status, psStopped);
    EXPECT_EQ(probe.entry.elapsedMs, 0);
    EXPECT_EQ(probe.entry.socketHandle, -1);
    EXPECT_EQ(connector.opened.load(), 1);
    EXPECT_EQ(connector.closed.load(), 1);

    const ProxyEntry after = probe.entry;
    probe.Stop(); // a second Stop is a no-op
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(std::memcmp(&after, &probe.entry, sizeof after), 0);
    EXPECT_EQ(connector.closed.load(), 1);
}

TEST(Jxscanport, StopLeavesIdleAndFinishedProbesAlone)
{
    RefusingPort refusing;
    CountingConnector connector;
    ProbeOptions options;
    options.connector = &connector;

    JXScanPort idle(options);
    idle.entry = target(refusing.ip(), refusing.port());
    const ProxyEntry idleBefore = idle.entry;
    idle.Stop();
    EXPECT_EQ(std::memcmp(&idleBefore, &idle.entry, sizeof idleBefore), 0);
    EXPECT_EQ(connector.opened.load(), 0);

    JXScanPort finished(options);
    finished.entry = target(refusing.ip(), refusing.port());
    finished.Start();
    ASSERT_TRUE(finishes(finished));
    const ProxyEntry finishedBefore = finished.entry;
    finished.Stop();
    EXPECT_EQ(std::memcmp(&finishedBefore, &finished.entry, sizeof finishedBefore), 0);
    EXPECT_EQ(finished.entry.status, psNotConnected);
    EXPECT_EQ(connector.closed.load(), 1);
}

TEST(Jxscanport, DestructionStopsARunningProbeAndTouchesNoSocketOfAnIdleOne)
{
    HangingPort hanging;
    CountingConnector connector;
    ProbeOptions options;
    options.connector = &connector;
    const auto resources = testing_support::CountResources();
    {
        JXScanPort never(options);
    }
    EXPECT_EQ(connector.opened.load(), 0);
    EXPECT_EQ(connector.closed.load(), 0);
    {
        JXScanPort probe(options);
        probe.entry = target(hanging.ip(), hanging.port());
        probe.Start();
        ASSERT_TRUE(probe.running.load());
    }
    EXPECT_EQ(connector.opened.load(), 1);
    EXPECT_EQ(connector.closed.load(), 1);
    EXPECT_EQ(testing_support::SettledResources(resources), resources);
}

TEST(Jxscanport, StartAgainBeginsAFreshProbeInAnyState)
{
    AcceptingPort accepting;
    HangingPort hanging;
    CountingConnector connector;
    ProbeOptions options;
    options.connector = &connector;
    JXScanPort probe(options);

    probe.entry = target(hanging.ip(), hanging.port());
    probe.Start();
    ASSERT_TRUE(probe.running.load());
    probe.Stop();
    probe.entry = target(accepting.ip(), accepting.port()); // the owner writes entry only while not running
    probe.Start(); // from stopped
    ASSERT_TRUE(finishes(probe));
    EXPECT_EQ(probe.entry.status, psConnected);
    probe.Start(); // from finished
    ASSERT_TRUE(finishes(probe));
    EXPECT_EQ(probe.entry.status, psConnected);

    probe.entry = target(hanging.ip(), hanging.port());
    probe.Start();
    ASSERT_TRUE(probe.running.load());
    probe.Start(); // from running: the first run is stopped and its socket closed
    EXPECT_TRUE(probe.running.load());
    probe.Stop();
    EXPECT_EQ(connector.opened.load(), 5);
    EXPECT_EQ(connector.closed.load(), 5);
}

TEST(Jxscanport, MissingSocketOrThreadGivesItsCode)
{
    AcceptingPort accepting;
    {
        CountingConnector connector;
        connector.refuseSockets = true;
        ProbeOptions options;
        options.connector = &connector;
        JXScanPort probe(options);
        probe.entry = target(accepting.ip(), accepting.port());
        probe.Start();
        ASSERT_TRUE(finishes(probe));
        EXPECT_EQ(probe.entry.status, psNoSocket);
        EXPECT_EQ(probe.entry.elapsedMs, 0);
        EXPECT_EQ(probe.entry.socketHandle, -1);
    }
    {
        CountingConnector connector;
        ProbeOptions options;
        options.connector = &connector;
        options.startThread = [](std::function<void()>) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        JXScanPort probe(options);
        probe.entry = target(accepting.ip(), accepting.port());
        probe.Start();
        EXPECT_FALSE(probe.running.load());
        EXPECT_EQ(probe.entry.status, psPending);
        EXPECT_EQ(probe.entry.elapsedMs, 0);
        EXPECT_EQ(connector.opened.load(), 0);
        probe.Stop(); // not running: nothing to do
        EXPECT_EQ(probe.entry.status, psPending);
    }
    {
        // Without a stop the wait could not be ended from outside: no socket is opened at all.
        CountingConnector connector;
        connector.refuseStops = true;
        ProbeOptions options;
        options.connector = &connector;
        JXScanPort probe(options);
        probe.entry = target(accepting.ip(), accepting.port());
        probe.Start();
        EXPECT_FALSE(probe.running.load());
        EXPECT_EQ(probe.entry.status, psNoSocket);
        EXPECT_EQ(connector.opened.load(), 0);
    }
}

TEST(Jxscanport, ElapsedTimeSurvivesTheTickWrapping)
{
    AcceptingPort accepting;
    std::atomic<int> calls { 0 };
    ProbeOptions options;
    // First reading just below 2^32, the second just past the wrap.
    options.tickMs = [&calls] { return calls++ == 0 ? 0xFFFFFFF6u : 0x00000004u; };
    JXScanPort probe(options);
    probe.entry = target(accepting.ip(), accepting.port());
    probe.Start();
    ASSERT_TRUE(finishes(probe));
    EXPECT_EQ(probe.entry.status, psConnected);
    EXPECT_EQ(probe.entry.elapsedMs, 14);
}

} // namespace
} // namespace tester
