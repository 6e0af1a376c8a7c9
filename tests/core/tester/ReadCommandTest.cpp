#include "tester/ReadCommand.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Ipv4.h"
#include "common/Text.h"
#include "support/Loopback.h"
#include "tester/ReadTexts.h"

namespace tester {
namespace {

using namespace std::chrono_literals;
using testing_support::AcceptingPort;
using testing_support::HangingPort;
using testing_support::LoopbackIp;
using testing_support::RefusingPort;

constexpr std::int64_t kSeedSeconds = 1'700'000'000;

class MemoryFeed : public FeedSource
{
public:
    common::ByteView feed() override { return bytes; }
    void reload() override
    {
        ++reloads;
        if (onReload)
            onReload(*this);
    }

    std::string dataUrl() override { return url; }

    common::Bytes bytes;
    std::string url; // empty: the default, on this machine
    int reloads = 0;
    std::function<void(MemoryFeed&)> onReload;
};

class RecordingFrontEnd : public ReadFrontEnd
{
public:
    void readStarted(std::string_view caption) override { events.push_back("started " + std::string(caption)); }
    void showProgress(std::string_view text) override { events.push_back("progress " + std::string(text)); }
    void privateLeftOut(std::int32_t count, std::int32_t drawable) override
    {
        events.push_back("left out " + std::to_string(count) + ", " + std::to_string(drawable) + " left");
    }
    void closeProgress() override { events.push_back("close"); }
    void showMessage(std::string_view text, std::string_view title) override
    {
        events.push_back("message " + std::string(text) + "|" + std::string(title));
    }
    void pump(const ReadProgress& progress) override
    {
        ++pumps;
        rounds.insert(progress.round);
        if (progress.tallied)
            tallies.push_back(progress.kept);
        if (onPump)
            onPump(progress);
    }
    void showResults(const ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection) override
    {
        events.push_back("results");
        shown = table;
        shownColumn = sortColumn;
        shownDirection = sortDirection;
    }

    std::vector<std::string> events;
    int pumps = 0;
    std::set<std::int32_t> rounds;
    std::vector<std::int32_t> tallies; // kept as each round's last call says it
    std::function<void(const ReadProgress&)> onPump;
    ResultTable shown {};
    std::int32_t shownColumn = -1;
    std::int32_t shownDirection = -1;
};

std::string locationOf(std::uint32_t ipKey)
{
    if (ipKey == 0)
        return "-";
    // GBK "北京" followed by the last octet, so each address has its own text.
    return "\xB1\xB1\xBE\xA9" + std::to_string(ipKey & 0xFF);
}

feed::FeedProxyRecord recordOf(const testing_support::LoopbackSocket& endpoint)
{
    return { endpoint.ip(), endpoint.port() };
}

struct Harness
{
    MemoryFeed source;
    RecordingFrontEnd frontEnd;
    int lookups = 0;
    std::unique_ptr<ReadCommand> command;

    explicit Harness(const feed::FeedContent& content, std::int64_t seconds = kSeedSeconds, bool allowPrivate = false)
    {
        source.bytes = feed::BuildFeed(content);
        ReadOptions options;
        options.allowPrivate = allowPrivate;
        options.calendarSeconds = [seconds] { return seconds; };
        options.batch.startSpacing = 1ms;
        options.batch.pollInterval = 5ms;
        command = std::make_unique<ReadCommand>(
            source,
            [this](std::uint32_t key) {
                ++lookups;
                return locationOf(key);
            },
            frontEnd, options);
    }
};

// The numbers the generator gives for the seed kSeedSeconds, computed once outside this code: a
// few lines of Python implementing MT19937 from its published definition (init_genrand with the
// seed, the twist, the tempering; checked against the standard's values 3499211612 for the first
// and 4123659995 for the 10000th output of seed 5489), each output shifted right by one.
// Draws 0..9:
constexpr std::uint32_t kFirstDraws[] = { 500521915, 1905081240, 777055867, 1858076810, 1446467298, 2005148452,
    1534921980, 816679994, 1106304425, 673802017 };
// Draws 150..156:
constexpr std::uint32_t kDrawsFrom150[] = { 1855407894, 1889676573, 1577469116, 610100759, 439585076, 758669746,
    65933866 };

std::uint32_t swapped(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

std::pair<std::uint32_t, std::int32_t> address(const ProxyEntry& e)
{
    return { e.ip, e.port };
}

TEST(ReadCommand, KeepsEveryLiveProxyOnceAndFillsUpWithUntestedDraws)
{
    AcceptingPort live2(LoopbackIp(0, 0, 2)), live2b(LoopbackIp(0, 0, 2)), live3(LoopbackIp(0, 0, 3)),
        live4(LoopbackIp(0, 0, 4));
    RefusingPort dead1(LoopbackIp(0, 1, 1)), dead2(LoopbackIp(0, 1, 2)), dead3(LoopbackIp(0, 1, 3)),
        dead4(LoopbackIp(0, 1, 4));
    RefusingPort sock(LoopbackIp(0, 2, 1));
    feed::FeedContent content;
    content.socks5 = { recordOf(sock) };
    content.http = { recordOf(live2), recordOf(dead1), recordOf(live3), recordOf(dead2), recordOf(live2b),
        recordOf(dead3), recordOf(live4), recordOf(dead4) };
    Harness h(content);

    ASSERT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Http, true), ReadOutcome::Filled);
    const ResultTable& table = h.command->table();

    std::multiset<std::uint32_t> liveIps;
    std::multiset<std::pair<std::uint32_t, std::int32_t>> untested;
    for (const ProxyEntry& r : table) {
        EXPECT_EQ(r.ipKey, swapped(r.ip));
        EXPECT_EQ(Location(r), locationOf(r.ipKey));
        if (r.status == psConnected) {
            liveIps.insert(r.ip);
        } else {
            EXPECT_EQ(r.status, psNotConnected);
            EXPECT_EQ(r.elapsedMs, 0);
            untested.insert(address(r));
        }
    }
    // Each live address once: the second port of 127.0.0.2 is a duplicate by address.
    EXPECT_EQ(liveIps, (std::multiset<std::uint32_t> { live2.ip(), live3.ip(), live4.ip() }));

    // Three full rounds of 50 draws found only three, so the seven untested rows are draws 150..156.
    std::multiset<std::pair<std::uint32_t, std::int32_t>> expected;
    for (const std::uint32_t r : kDrawsFrom150)
        expected.insert({ content.http[r % 8].ip, content.http[r % 8].port });
    EXPECT_EQ(untested, expected);

    // Ordered by speed: untested rows (0 ms) never below a slower tested one.
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_LE(table[i - 1].elapsedMs, table[i].elapsedMs);
    EXPECT_EQ(h.command->sortColumn(), 4);
    EXPECT_EQ(h.command->sortDirection(), 0);

    EXPECT_EQ(h.frontEnd.rounds, (std::set<std::int32_t> { 0, 1, 2 }));
    ASSERT_EQ(h.frontEnd.tallies.size(), 3u);
    EXPECT_EQ(h.frontEnd.tallies.back(), 3);
    const std::vector<std::string> events
        = { "started " + std::string(kHttpCaption), "progress " + std::string(kTestingText), "close", "results" };
    EXPECT_EQ(h.frontEnd.events, events);
    EXPECT_EQ(std::memcmp(&h.frontEnd.shown, &table, sizeof table), 0);
    EXPECT_EQ(h.frontEnd.shownColumn, 4);
    EXPECT_EQ(h.frontEnd.shownDirection, 0);
    EXPECT_EQ(h.source.reloads, 0);
}

TEST(ReadCommand, RoundsEndOnceTenAreKept)
{
    std::vector<std::unique_ptr<AcceptingPort>> live;
    feed::FeedContent content;
    for (std::uint8_t i = 1; i <= 12; ++i) {
        live.push_back(std::make_unique<AcceptingPort>(LoopbackIp(0, 3, i)));
        content.socks5.push_back(recordOf(*live.back()));
    }
    Harness h(content);
    ASSERT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, true), ReadOutcome::Filled);
    std::set<std::uint32_t> ips;
    for (const ProxyEntry& r : h.command->table()) {
        EXPECT_EQ(r.status, psConnected);
        ips.insert(r.ip);
    }
    EXPECT_EQ(ips.size(), 10u);
    EXPECT_EQ(h.frontEnd.rounds, (std::set<std::int32_t> { 0 }));
    // The round's last word counts its own finds.
    EXPECT_EQ(h.frontEnd.tallies, (std::vector<std::int32_t> { 10 }));
}

TEST(ReadCommand, WithoutTestsTenDrawsAreOrderedByTheirTiedSpeed)
{
    RefusingPort a(LoopbackIp(0, 4, 1)), b(LoopbackIp(0, 4, 2)), c(LoopbackIp(0, 4, 3)), d(LoopbackIp(0, 4, 4));
    feed::FeedContent content;
    content.socks5 = { recordOf(a), recordOf(b), recordOf(c), recordOf(d) };
    Harness h(content);
    ASSERT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::Filled);
    EXPECT_EQ(h.frontEnd.pumps, 0);

    // Ten ties ordered by speed: the first draw moves to the bottom, the rest up one place.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const auto& want = content.socks5[kFirstDraws[(i + 1) % 10] % 4];
        const ProxyEntry& got = h.command->table()[i];
        EXPECT_EQ(address(got), std::make_pair(want.ip, want.port));
        EXPECT_EQ(got.status, psNotConnected);
        EXPECT_EQ(got.elapsedMs, 0);
    }
    EXPECT_EQ(h.frontEnd.events.front(), "started " + std::string(kSock5Caption));

    // A second read in the same second draws the same records in the same order.
    const ResultTable first = h.command->table();
    ASSERT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::Filled);
    EXPECT_EQ(std::memcmp(&first, &h.command->table(), sizeof first), 0);
}

// A feed from a public host draws none of its private, loopback or reserved addresses, and says
// once how many it left out; a feed from this machine or its network, or --allow-private, draws
// them all. Untested draws: nothing is probed.
TEST(ReadCommand, AFeedFromElsewhereLeavesPrivateAddressesOutOfTheDraw)
{
    const auto at = [](std::string_view dotted, std::int32_t port) {
        return feed::FeedProxyRecord { common::ParseDotted(dotted).value(), port };
    };
    feed::FeedContent content;
    content.http = { at("127.0.0.5", 80), at("10.1.2.3", 8080), at("1.2.3.4", 3128), at("192.168.7.7", 80),
        at("100.64.1.1", 80), at("5.6.7.8", 8000), at("224.0.0.9", 80), at("169.254.3.3", 80) };
    const struct
    {
        const char* url;
        bool allowPrivate;
        bool leavesOut;
    } cases[] = {
        { "http://feed.invalid/norvane/norvane.rar", false, true },
        { "http://feed.invalid/norvane/norvane.rar", true, false },
        { "http://127.0.0.1:8086/norvane/norvane.rar", false, false },
        { "http://192.168.1.5/norvane/norvane.rar", false, false },
        { "", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.allowPrivate ? " allowing private" : ""));
        std::set<std::uint32_t> drawn;
        // Reads in ten seconds, so that the draws reach most of the table.
        for (std::int64_t s = 0; s < 10; ++s) {
            Harness read(content, kSeedSeconds + s, c.allowPrivate);
            read.source.url = c.url;
            ASSERT_EQ(read.command->ReadDataExecute(feed::ProxyKind::Http, false), ReadOutcome::Filled);
            for (const ProxyEntry& e : read.command->table())
                drawn.insert(e.ip);
            const auto leftOut = std::count(read.frontEnd.events.begin(), read.frontEnd.events.end(), "left out 6, 2 left");
            EXPECT_EQ(leftOut, c.leavesOut ? 1 : 0);
        }
        if (c.leavesOut) {
            EXPECT_EQ(drawn, (std::set<std::uint32_t> { at("1.2.3.4", 0).ip, at("5.6.7.8", 0).ip }));
        } else {
            EXPECT_GT(drawn.size(), 2u) << "the draws reach the private addresses too";
        }
    }
}

TEST(ReadCommand, DrawsStayInsideTheTable)
{
    RefusingPort a(LoopbackIp(0, 5, 1)), b(LoopbackIp(0, 5, 2)), c(LoopbackIp(0, 5, 3));
    struct Case
    {
        const char* name;
        std::vector<feed::FeedProxyRecord> records;
        std::int32_t countOverride; // 0: as built
        std::set<std::pair<std::uint32_t, std::int32_t>> expected;
    };
    const Case cases[] = {
        { "one record fills all rows", { recordOf(a) }, 0, { { a.ip(), a.port() } } },
        // The last record must be drawable: with r mod (count - 1) a pair always gave the first.
        { "two records both drawn", { recordOf(a), recordOf(b) }, 0, { { a.ip(), a.port() }, { b.ip(), b.port() } } },
        { "count beyond the feed's end", { recordOf(a), recordOf(b), recordOf(c) }, 1000,
            { { a.ip(), a.port() }, { b.ip(), b.port() }, { c.ip(), c.port() } } },
        { "no record", {}, 0, { { 0, 0 } } },
        { "negative count", { recordOf(a) }, -5, { { 0, 0 } } },
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        feed::FeedContent content;
        content.http = t.records; // the last section: a large count runs into the feed's end
        Harness h(content);
        if (t.countOverride != 0)
            common::EncodeFixed32(h.source.bytes.data() + 20, static_cast<std::uint32_t>(t.countOverride));
        // Probing matters only where there is nothing to probe: the rounds must then be skipped.
        const bool empty = t.expected.count({ 0, 0 }) != 0;
        ASSERT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Http, empty), ReadOutcome::Filled);
        std::set<std::pair<std::uint32_t, std::int32_t>> seen;
        for (const ProxyEntry& r : h.command->table()) {
            seen.insert(address(r));
            if (r.ip == 0) {
                EXPECT_EQ(r.status, psNotConnected);
                EXPECT_EQ(r.ipKey, 0u);
                EXPECT_EQ(Location(r), "-");
            }
        }
        EXPECT_EQ(seen, t.expected);
        EXPECT_EQ(h.frontEnd.pumps, 0);
    }
}

TEST(ReadCommand, FetchesAMissingFeedOnceAndSaysSoWhenItStaysMissing)
{
    RefusingPort a(LoopbackIp(0, 6, 1));
    feed::FeedContent content;
    content.socks5 = { recordOf(a) };
    Harness h(content);
    const common::Bytes built = h.source.bytes;

    h.source.bytes.clear();
    EXPECT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::NoFeed);
    EXPECT_EQ(h.source.reloads, 1);
    EXPECT_EQ(h.command->testRunCount(), 0); // refused before it counts
    const std::vector<std::string> events
        = { "started " + std::string(kSock5Caption), "progress " + std::string(kTestingText), "close",
              "message " + std::string(kNoFeedText) + "|" + std::string(kNoFeedTitle) };
    EXPECT_EQ(h.frontEnd.events, events);
    EXPECT_EQ(h.lookups, 0);

    h.source.onReload = [&built](MemoryFeed& f) { f.bytes = built; };
    EXPECT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::Filled);
    EXPECT_EQ(h.source.reloads, 2);
    EXPECT_EQ(h.command->table()[0].ip, a.ip());
    EXPECT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::Filled);
    EXPECT_EQ(h.source.reloads, 2); // present: not fetched again
}

TEST(ReadCommand, RefusesTheFiftyFirstReadOfARun)
{
    RefusingPort a(LoopbackIp(0, 7, 1));
    feed::FeedContent content;
    content.socks5 = { recordOf(a) };
    Harness h(content);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::Filled) << i;

    h.frontEnd.events.clear();
    EXPECT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::TooManyReads);
    const std::vector<std::string> events
        = { "started " + std::string(kSock5Caption), "progress " + std::string(kTestingText), "close",
              "message " + std::string(kTooManyReadsText) + "|" + std::string(kTooManyReadsTitle) };
    EXPECT_EQ(h.frontEnd.events, events);
    const ResultTable zero {};
    EXPECT_EQ(std::memcmp(&zero, &h.command->table(), sizeof zero), 0);
    EXPECT_EQ(h.command->sortColumn(), 0);
    EXPECT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::TooManyReads);
}

TEST(ReadCommand, CancelFromThePumpEndsTheReadWithoutTouchingItsDependencies)
{
    HangingPort hanging(LoopbackIp(0, 8, 1));
    feed::FeedContent content;
    content.socks5 = { recordOf(hanging) };
    Harness h(content);
    std::stop_source cancel;
    std::size_t eventsAtCancel = 0;
    int pumpsAtCancel = 0;
    h.frontEnd.onPump = [&](const ReadProgress& p) {
        if (p.batch.polls == 2) {
            cancel.request_stop(); // the window is closing
            eventsAtCancel = h.frontEnd.events.size();
            pumpsAtCancel = h.frontEnd.pumps;
        }
    };
    const auto resources = testing_support::CountResources();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Socks5, true, cancel.get_token()), ReadOutcome::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_EQ(h.frontEnd.events.size(), eventsAtCancel);
    EXPECT_EQ(h.frontEnd.pumps, pumpsAtCancel);
    EXPECT_EQ(h.lookups, 0);
    EXPECT_EQ(testing_support::SettledResources(resources), resources);
}

TEST(ReadCommand, TurnsAwayAReadStartedFromItsOwnPump)
{
    AcceptingPort live(LoopbackIp(0, 9, 1));
    feed::FeedContent content;
    content.http = { recordOf(live) };
    Harness h(content);
    std::vector<ReadOutcome> nested;
    h.frontEnd.onPump
        = [&](const ReadProgress&) { nested.push_back(h.command->ReadDataExecute(feed::ProxyKind::Http, true)); };
    EXPECT_EQ(h.command->ReadDataExecute(feed::ProxyKind::Http, true), ReadOutcome::Filled);
    ASSERT_FALSE(nested.empty());
    EXPECT_TRUE(std::all_of(nested.begin(), nested.end(), [](ReadOutcome o) { return o == ReadOutcome::Busy; }));
    EXPECT_EQ(h.command->testRunCount(), 1);
    EXPECT_EQ(std::count_if(h.command->table().begin(), h.command->table().end(),
                  [](const ProxyEntry& r) { return r.status == psConnected; }),
        1);
}

TEST(ReadCommand, AnExceptionFromALookupStaysInside)
{
    RefusingPort a(LoopbackIp(0, 10, 1));
    feed::FeedContent content;
    content.socks5 = { recordOf(a) };
    MemoryFeed source;
    source.bytes = feed::BuildFeed(content);
    RecordingFrontEnd frontEnd;
    ReadCommand command(
        source, [](std::uint32_t) -> std::string { throw std::runtime_error("db"); }, frontEnd);
    EXPECT_EQ(command.ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::Failed);
    EXPECT_EQ(command.failure(), "db");
    EXPECT_EQ(command.ReadDataExecute(feed::ProxyKind::Socks5, false), ReadOutcome::Failed); // not left busy
    EXPECT_EQ(command.failure(), "db");
}

TEST(ReadCommand, TextsAreTheGbkOfTheirWords)
{
    EXPECT_EQ(common::GbkToUtf8(kTestingText), "正在测试数据...");
    EXPECT_EQ(common::GbkToUtf8(kNoFeedText), "不能从网站读取数据!");
    EXPECT_EQ(common::GbkToUtf8(kNoFeedTitle), "读取数据");
    EXPECT_EQ(common::GbkToUtf8(kTooManyReadsText), "测试数据次数过多!");
    EXPECT_EQ(common::GbkToUtf8(kTooManyReadsTitle), "测试数据");
}

TEST(ProxyRandom, IsTheUpperBitsOfTheStandardMersenneTwister)
{
    // std::mt19937's first output for its default seed 5489 is 3499211612.
    ProxyRandom random(5489);
    EXPECT_EQ(random.next(), 3499211612u >> 1);
}

} // namespace
} // namespace tester
