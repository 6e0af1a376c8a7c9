#include "pool/SourceFetchers.h"
#include "pool/Sources.h"
#include "pool/SqlitePoolStore.h"

#include "fakes/ScriptedPoolChecker.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace pool {
namespace {

using testing_support::LoopbackHttpServer;
using testing_support::ManualClock;
using testing_support::TempDir;

constexpr TimeMs kMinute = 60 * 1000;
constexpr TimeMs kT0 = 1798156800000;

// A list that answers 304 to its own ETag (or date) and counts full answers.
struct ListServer
{
    static constexpr const char* kDate = "Sat, 02 Jan 2027 10:00:00 GMT";
    LoopbackHttpServer http;
    std::atomic<int> full { 0 };
    std::string body = "127.0.0.2:8080\nsocks5://127.0.0.3:1080\nrubbish\n";

    ListServer()
    {
        http.server().Get("/list.txt", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("If-None-Match") == "\"v1\"") {
                res.status = 304;
                return;
            }
            ++full;
            res.set_header("ETag", "\"v1\"");
            res.set_content(body, "text/plain");
        });
        // A server that knows dates only.
        http.server().Get("/dated", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("If-Modified-Since") == kDate) {
                res.status = 304;
                return;
            }
            ++full;
            res.set_header("Last-Modified", kDate);
            res.set_content(body, "text/plain");
        });
        http.server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(3 << 20, '#'), "text/plain");
        });
        http.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/list.txt");
        });
        http.start();
    }
};

FetchRequest request(const std::string& location, const std::string& etag = {}, std::size_t maxBytes = kMaxSourceBytes)
{
    FetchRequest r;
    r.location = location;
    r.etag = etag;
    r.maxBytes = maxBytes;
    return r;
}

TEST(SourceFetch, HttpSendsItsValidatorsBackAndBoundsTheBody)
{
    ListServer server;
    auto fetcher = MakeSourceFetcher(nullptr);
    auto first = fetcher->fetch(request(server.http.url("/list.txt")));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_FALSE(first->notModified);
    EXPECT_EQ(first->etag, "\"v1\"");
    EXPECT_EQ(std::string(first->body.begin(), first->body.end()), server.body);
    auto again = fetcher->fetch(request(server.http.url("/list.txt"), "\"v1\""));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->notModified);
    EXPECT_EQ(server.full, 1);
    auto dated = fetcher->fetch(request(server.http.url("/dated")));
    ASSERT_TRUE(dated) << dated.error().message;
    EXPECT_EQ(dated->lastModified, ListServer::kDate);
    FetchRequest since = request(server.http.url("/dated"));
    since.lastModified = dated->lastModified;
    auto unchanged = fetcher->fetch(since);
    ASSERT_TRUE(unchanged) << unchanged.error().message;
    EXPECT_TRUE(unchanged->notModified);
    EXPECT_EQ(server.full, 2);
    auto moved = fetcher->fetch(request(server.http.url("/moved")));
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_FALSE(moved->body.empty());

    auto huge = fetcher->fetch(request(server.http.url("/huge"), {}, 1 << 20));
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().message.find("larger than"), std::string::npos) << huge.error().message;
    auto missing = fetcher->fetch(request(server.http.url("/none")));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("HTTP 404"), std::string::npos);
}

TEST(SourceFetch, SilentAndClosedSourcesFailInTime)
{
    testing_support::HttpTestSocket silent(true);
    testing_support::HttpTestSocket closed(false);
    SourceFetchOptions options;
    options.connectTimeout = std::chrono::milliseconds(300);
    options.totalTimeout = std::chrono::milliseconds(300);
    auto fetcher = MakeSourceFetcher(nullptr, options);
    const auto start = std::chrono::steady_clock::now();
    auto slow = fetcher->fetch(request(silent.url("/")));
    ASSERT_FALSE(slow);
    EXPECT_NE(slow.error().message.find("timed out"), std::string::npos) << slow.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    auto down = fetcher->fetch(request(closed.url("/")));
    ASSERT_FALSE(down);
    EXPECT_NE(down.error().message.find("connect"), std::string::npos) << down.error().message;
}

TEST(SourceFetch, RunCountsEachSourceAndSkipsTheBadOnes)
{
    ListServer server;
    TempDir dir;
    dir.write("mine.txt", "127.0.0.4:3128\n127.0.0.2:8080\n");
    dir.write("garbage.bin", std::string("JX\x01\x0c", 4) + std::string(60, '\x7f'));
    auto opened = OpenSqlitePool(dir.file("p.pool"));
    ASSERT_TRUE(opened);
    PoolStore& store = **opened;
    ManualClock clock(kT0);
    for (const std::string& where : { server.http.url("/list.txt"), dir.file("mine.txt"), dir.file("garbage.bin"),
             dir.file("absent.txt"), server.http.url("/none") })
        ASSERT_TRUE(store.addSource(where, 10 * kMinute, kT0));
    auto fetcher = MakeSourceFetcher(nullptr);

    auto runs = FetchSources(store, *fetcher, clock);
    ASSERT_TRUE(runs) << runs.error().message;
    ASSERT_EQ(runs->size(), 5u);
    const SourceRecord& list = (*runs)[0].source;
    EXPECT_EQ(list.lastAdded, 2);
    EXPECT_EQ(list.lastRefused, 1);
    EXPECT_EQ((*runs)[1].source.lastAdded, 1);
    EXPECT_EQ((*runs)[1].source.lastSeenAgain, 1);
    for (std::size_t i = 2; i < 5; ++i) {
        SCOPED_TRACE((*runs)[i].source.location);
        EXPECT_TRUE((*runs)[i].failed);
        EXPECT_EQ((*runs)[i].source.failures, 1);
        EXPECT_FALSE((*runs)[i].source.lastResult.empty());
    }
    EXPECT_EQ(store.totals()->proxies, 3);

    // Not due yet: nothing fetched. Due: the list answers 304 and the file is unchanged.
    clock.advance(kMinute);
    EXPECT_TRUE(FetchSources(store, *fetcher, clock)->empty());
    clock.advance(10 * kMinute);
    runs = FetchSources(store, *fetcher, clock);
    ASSERT_TRUE(runs);
    EXPECT_EQ((*runs)[0].source.lastResult, "not modified");
    EXPECT_EQ((*runs)[1].source.lastResult, "not modified");
    EXPECT_EQ(server.full, 1);
    const auto rows = store.proxies({});
    for (const ProxyRecord& r : *rows)
        EXPECT_EQ(r.lastSeen, clock.now()) << r.host;
}

} // namespace
} // namespace pool
