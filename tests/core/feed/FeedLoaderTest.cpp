// LoadFeed, DownloadFeed and UpdateFromFeed: unit cases on a scripted client, transport cases on
// servers this test starts on loopback.
#include "feed/FeedLoader.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "common/File.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/MemoryFiles.h"
#include "feed/Feed.h"
#include "feed/LzwCodec.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace feed {
namespace {

using common::Bytes;
using testing_support::FakeHttpClient;
using testing_support::MemoryFiles;
using testing_support::TempDir;

struct RecordingObserver final : FeedObserver
{
    std::vector<std::string> events;

    void progressStarted(std::string_view text) override { events.push_back("start:" + std::string(text)); }
    void progressFinished() override { events.push_back("finish"); }
    void newVersion(std::string_view text, std::int32_t version) override
    {
        events.push_back("notice:" + std::string(text) + ":" + std::to_string(version));
    }
    int notices() const
    {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("notice:"); }));
    }
};

FeedContent demoContent(std::int32_t version = kProgramVersion,
    std::vector<std::string> settings
    = { "http://127.0.0.1:1/feed", "http://127.0.0.1:1/forum", "http://127.0.0.1:1/" })
{
    FeedContent content;
    content.version = version;
    // Varied loopback addresses and ports, so the container is several kilobytes long.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 1000; ++i) {
        seed = seed * 1103515245u + 12345u;
        content.socks5.push_back({ 0x7Fu | (seed & 0xFFFFFF00u), static_cast<std::int32_t>(seed >> 16) });
    }
    content.http.push_back({ 0x0100007F, 8080 });
    content.settings = std::move(settings);
    content.news = { "news of the day" };
    return content;
}

// A well-formed container of method 0: the header and the bytes as they are.
Bytes storedContainer(const Bytes& original)
{
    Bytes c = { 'J', 'X', kLzwMethodStored, kLzwMaxCodeWidth };
    common::PutFixed32(c, 16);
    common::PutFixed32(c, static_cast<std::uint32_t>(original.size()));
    common::PutFixed32(c, static_cast<std::uint32_t>(original.size() + 16));
    c.insert(c.end(), original.begin(), original.end());
    return c;
}

Bytes withOriginalLength(Bytes container, std::int32_t length)
{
    common::EncodeFixed32(container.data() + 8, static_cast<std::uint32_t>(length));
    return container;
}

class FeedLoaderTest : public ::testing::Test
{
protected:
    // The settings file in memory: what these tests look at is what the loader reads and writes.
    LoadOptions optionsIn()
    {
        LoadOptions o;
        o.settingsPath = std::string(kSettingsFileName);
        o.defaultDataUrl = "http://127.0.0.1:9/default/norvane.rar";
        o.files = &m_files;
        return o;
    }
    bool settingsWritten() const { return m_files.get(std::string(kSettingsFileName)).has_value(); }

    TempDir m_dir;
    MemoryFiles m_files;
    FakeHttpClient m_http;
    RecordingObserver m_observer;
};

TEST_F(FeedLoaderTest, DownloadRefusesEveryBadBody)
{
    const Bytes good = BuildFeedContainer(demoContent());
    ASSERT_EQ(good[2], kLzwMethodLzw);
    Bytes badMagic = good;
    badMagic[1] = 'x';
    Bytes method2 = good;
    method2[2] = 2;
    struct Case
    {
        const char* name;
        Bytes body;
    } cases[] = {
        { "empty", {} },
        { "15 bytes", Bytes(good.begin(), good.begin() + 15) },
        { "magic J x", badMagic },
        { "stored container", storedContainer(BuildFeed(demoContent())) },
        { "method 2", method2 },
        { "original length 0", withOriginalLength(good, 0) },
        { "original length -1", withOriginalLength(good, -1) },
        { "original length above 64 MiB", withOriginalLength(good, kMaxFeedLength + 1) },
        { "original length larger than the stream",
            withOriginalLength(good, static_cast<std::int32_t>(BuildFeed(demoContent()).size()) + 1) },
        { "stream cut off part-way", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)) },
        { "not a feed", LzwPack(common::AsBytes(std::string(200, 'x'))) },
        { "html error page",
            Bytes { '<', 'h', 't', 'm', 'l', '>', '4', '0', '4', ' ', 'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd', '<',
                '/', 'h', 't', 'm', 'l', '>' } },
    };
    auto unpackedStored = LzwUnpack(cases[3].body);
    ASSERT_TRUE(unpackedStored) << "the stored case must be well-formed";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_http.respond(c.body);
        FeedState state;
        state.feed = BuildFeed(demoContent()); // a previous feed must not survive a refused download
        auto st = LoadFeed(state, m_http, m_observer, optionsIn());
        EXPECT_FALSE(st);
        EXPECT_TRUE(state.feed.empty());
        EXPECT_FALSE(DownloadFeed("http://127.0.0.1:9/", m_http));
    }
    EXPECT_EQ(m_observer.notices(), 0);
    EXPECT_FALSE(settingsWritten());
}

TEST_F(FeedLoaderTest, TransportErrorEmptiesTheFeed)
{
    m_http.answer = common::MakeError(common::ErrorCode::Network, "connection refused");
    FeedState state;
    state.feed = BuildFeed(demoContent());
    auto st = LoadFeed(state, m_http, m_observer, optionsIn());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "connection refused");
    EXPECT_TRUE(state.feed.empty());
    EXPECT_EQ(m_observer.events, (std::vector<std::string> { "start:" + std::string(kReadingNetworkText), "finish" }));
}

// A settings file is not missing when its first line is empty: its links still count, and the
// error names the file and its empty first line instead of downloading nothing.
TEST_F(FeedLoaderTest, EmptyFirstSettingsLineIsNamedAndFetchesNothing)
{
    const std::string settingsPath(kSettingsFileName);
    ASSERT_TRUE(WriteSettingsFile(settingsPath, common::AsBytes(std::string_view("\r\nforum\r\nhome")), m_files));
    m_http.respond(BuildFeedContainer(demoContent()));
    FeedState state;
    state.feed = BuildFeed(demoContent());
    auto st = LoadFeed(state, m_http, m_observer, optionsIn());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, common::ErrorCode::InvalidArgument);
    EXPECT_EQ(st.error().message, settingsPath + ": its first line holds no data URL");
    EXPECT_TRUE(state.feed.empty());
    EXPECT_TRUE(m_http.urls.empty());
    EXPECT_EQ(state.forumUrl, "forum");
    EXPECT_EQ(state.homeUrl, "home");

    // A URL given instead of the file's still goes out.
    LoadOptions options = optionsIn();
    options.overrideUrl = "http://127.0.0.1:9/given";
    ASSERT_TRUE(LoadFeed(state, m_http, m_observer, options));
    EXPECT_EQ(m_http.urls, (std::vector<std::string> { "http://127.0.0.1:9/given" }));
}

TEST_F(FeedLoaderTest, NewVersionNoticeOnlyAbove320)
{
    struct Case
    {
        std::int32_t version;
        int notices;
    } cases[] = { { 320, 0 }, { 321, 1 }, { 0, 0 }, { -5, 0 }, { 100000, 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        m_http.respond(BuildFeedContainer(demoContent(c.version)));
        RecordingObserver observer;
        FeedState state;
        ASSERT_TRUE(LoadFeed(state, m_http, observer, optionsIn()));
        EXPECT_EQ(state.feed, BuildFeed(demoContent(c.version)));
        EXPECT_EQ(observer.notices(), c.notices);
        if (c.notices == 1) {
            EXPECT_EQ(
                observer.events.back(), "notice:" + std::string(kNewVersionText) + ":" + std::to_string(c.version));
        }
    }
    EXPECT_EQ(kNewVersionText,
        "\xC8\xED\xBC\xFE\xB5\xC4\xD0\xC2\xB0\xE6\xB1\xBE\xD2\xD1\xBE\xAD\xB7\xA2\xD0\xD0,"
        "\xC7\xEB\xB5\xBD\xD6\xF7\xD2\xB3\xB8\xFC\xD0\xC2!");
}

TEST_F(FeedLoaderTest, WithoutSettingsFileTheDefaultsApplyAndOnlyAFeedWritesOne)
{
    const std::string settingsPath(kSettingsFileName);
    FeedState state;
    state.forumUrl = "window forum";
    state.homeUrl = "window home";

    // A feed without settings lines (count 0) writes nothing.
    m_http.respond(BuildFeedContainer(demoContent(320, {})));
    ASSERT_TRUE(LoadFeed(state, m_http, m_observer, optionsIn()));
    ASSERT_TRUE(UpdateFromFeed(state, settingsPath, m_files));
    EXPECT_EQ(m_http.urls, std::vector<std::string> { "http://127.0.0.1:9/default/norvane.rar" });
    EXPECT_EQ(state.forumUrl, "window forum");
    EXPECT_EQ(state.homeUrl, "window home");
    EXPECT_FALSE(settingsWritten());

    // No feed at all writes nothing either.
    FeedState none;
    ASSERT_TRUE(UpdateFromFeed(none, settingsPath, m_files));
    EXPECT_FALSE(settingsWritten());

    // A feed with a positive count writes its section, and the next load follows it.
    const FeedContent content = demoContent(320, { "http://127.0.0.1:2/next.rar", "unread", "forum", "home" });
    m_http.respond(BuildFeedContainer(content));
    ASSERT_TRUE(LoadFeed(state, m_http, m_observer, optionsIn()));
    ASSERT_TRUE(UpdateFromFeed(state, settingsPath, m_files));
    const auto site = SiteSectionBytes(state.feed);
    const std::string written = m_files.get(settingsPath).value_or("");
    EXPECT_LE(written.size(), site.size() + 32);
    auto unpacked = LzwUnpack(common::AsBytes(written));
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(common::AsText(*unpacked), site);
    EXPECT_EQ(m_files.replaced(), 1); // whole, in one step
    EXPECT_EQ(m_files.synced(), 1);

    ASSERT_TRUE(LoadFeed(state, m_http, m_observer, optionsIn()));
    EXPECT_EQ(m_http.urls.back(), "http://127.0.0.1:2/next.rar");
    EXPECT_EQ(state.forumUrl, "forum");
    EXPECT_EQ(state.homeUrl, "home");

    // An explicit URL wins over the file's, and the links still come from the file.
    LoadOptions options = optionsIn();
    options.overrideUrl = "http://127.0.0.1:3/other.rar";
    state.forumUrl.clear();
    ASSERT_TRUE(LoadFeed(state, m_http, m_observer, options));
    EXPECT_EQ(m_http.urls.back(), "http://127.0.0.1:3/other.rar");
    EXPECT_EQ(state.forumUrl, "forum");
}

// The last copy is asked about with its validators and kept on 304; it answers only for its URL.
TEST_F(FeedLoaderTest, TheLastCopyIsKeptOn304)
{
    constexpr const char* kModified = "Fri, 25 Dec 2026 07:00:00 GMT";
    const Bytes container = BuildFeedContainer(demoContent(320, {}));
    const auto cachePath = std::string(kFeedCacheFileName);
    FeedState state;

    m_http.respond(container, 200, "\"t1\"", kModified);
    ASSERT_TRUE(LoadFeed(state, m_http, m_observer, optionsIn()));
    const Bytes feed = state.feed;
    const auto cache = ReadFeedCache(cachePath, 1 << 20, m_files);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->url, "http://127.0.0.1:9/default/norvane.rar");
    EXPECT_EQ(cache->container, container);

    m_http.respond({}, 304);
    state.feed.clear();
    ASSERT_TRUE(LoadFeed(state, m_http, m_observer, optionsIn()));
    EXPECT_EQ(state.feed, feed);
    EXPECT_EQ(m_http.validators.back(), std::make_pair(std::string("\"t1\""), std::string(kModified)));

    // Another URL: nothing to ask about, and a 304 is no feed.
    LoadOptions other = optionsIn();
    other.overrideUrl = "http://127.0.0.1:3/other.rar";
    EXPECT_FALSE(LoadFeed(state, m_http, m_observer, other));
    EXPECT_EQ(m_http.validators.back(), std::make_pair(std::string(), std::string()));
    EXPECT_TRUE(state.feed.empty());

    // A copy gone bad on the disk: the feed is asked for once more, unconditionally.
    std::string damaged = m_files.get(cachePath).value_or("");
    damaged.resize(damaged.size() - 100);
    m_files.put(cachePath, damaged);
    const std::size_t asked = m_http.urls.size();
    EXPECT_FALSE(LoadFeed(state, m_http, m_observer, optionsIn()));
    ASSERT_EQ(m_http.urls.size(), asked + 2);
    EXPECT_EQ(m_http.validators.back(), std::make_pair(std::string(), std::string()));

    // Without a cache path nothing is asked about or kept.
    LoadOptions none = optionsIn();
    none.cachePath.clear();
    m_files.put(cachePath, "");
    m_http.respond(container, 200, "\"t2\"", kModified);
    ASSERT_TRUE(LoadFeed(state, m_http, m_observer, none));
    EXPECT_EQ(m_files.get(cachePath), std::optional<std::string>(""));
}

TEST(FeedCache, ReadsOnlyWhatItsWriterWrites)
{
    MemoryFiles files;
    const FeedCache cache { "http://127.0.0.1:1/f.rar", "\"e\"", "", Bytes { 'J', 'X', 0, '\n', 1 } };
    ASSERT_TRUE(WriteFeedCache("c", cache, files));
    const auto back = ReadFeedCache("c", 1024, files);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, cache.url);
    EXPECT_EQ(back->etag, cache.etag);
    EXPECT_EQ(back->lastModified, "");
    EXPECT_EQ(back->container, cache.container);
    EXPECT_FALSE(ReadFeedCache("c", 4, files)); // the container past the bound
    EXPECT_FALSE(WriteFeedCache("c", { "http://a/\r\nx", "", "", {} }, files));

    const std::string head = "norvane-feed-cache 1\nurl http://a/\n";
    for (const std::string& bad : { std::string(), std::string("norvane-feed-cache 2\nurl u\netag \nlast-modified \n"),
             head + "etag \n", head + "last-modified x\netag y\n", head + "etag a\x01\nlast-modified \n",
             std::string("norvane-feed-cache 1\nurl \netag \nlast-modified \n") }) {
        SCOPED_TRACE(bad);
        files.put("c", bad);
        EXPECT_FALSE(ReadFeedCache("c", 1024, files));
    }
}

TEST_F(FeedLoaderTest, SectionEndingBeforeItsStartKeepsTheOldSettings)
{
    const std::string settingsPath(kSettingsFileName);
    m_files.put(settingsPath, "old");
    FeedState state;
    state.feed = BuildFeed(demoContent());
    const auto header = ReadFeedHeader(state.feed);
    ASSERT_TRUE(header);
    // siteSection is the third: its end goes one byte before its start.
    common::EncodeFixed32(
        state.feed.data() + 36 + 8, static_cast<std::uint32_t>(header->section(SectionId::Site).start - 1));
    ASSERT_TRUE(ValidateFeed(state.feed));
    EXPECT_TRUE(UpdateFromFeed(state, settingsPath, m_files));
    EXPECT_EQ(m_files.get(settingsPath), "old");
}

TEST_F(FeedLoaderTest, FailedSettingsWriteIsReportedAndKeepsTheFeed)
{
    FeedState state;
    state.feed = BuildFeed(demoContent());
    const Bytes before = state.feed;
    m_dir.write("plain-file", "x");
    std::filesystem::create_directory(m_dir.path() / "Norvane.dat");
    std::filesystem::create_directory(m_dir.path() / "read-only");
    std::filesystem::permissions(
        m_dir.path() / "read-only", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root writes into a read-only directory anyway; that case then proves nothing and is left out.
    const bool readOnlyHolds = !std::ofstream(m_dir.file("read-only/probe"));
    struct Case
    {
        const char* name;
        std::string path;
        bool applies;
    } cases[] = {
        { "directory missing", m_dir.file("missing/Norvane.dat"), true },
        { "directory is a file", m_dir.file("plain-file/Norvane.dat"), true },
        { "settings path is a directory", m_dir.file("Norvane.dat"), true },
        { "read-only directory", m_dir.file("read-only/Norvane.dat"), readOnlyHolds },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.applies)
            continue;
        auto st = UpdateFromFeed(state, c.path);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code, common::ErrorCode::IoError);
        EXPECT_FALSE(st.error().message.empty());
        EXPECT_EQ(state.feed, before);
    }
    // A full disk: the settings saved before stay, and the feed too.
    MemoryFiles files;
    files.put("Norvane.dat", "saved before");
    files.setCapacity(8);
    const auto full = UpdateFromFeed(state, "Norvane.dat", files);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "Norvane.dat: No space left on device");
    EXPECT_EQ(files.get("Norvane.dat"), "saved before");
    EXPECT_EQ(state.feed, before);
}

// The same loader over real HTTP: the platform client against servers on loopback.
class FeedLoaderOverHttpTest : public ::testing::Test
{
protected:
    common::Status load(const std::string& url)
    {
        LoadOptions options;
        options.settingsPath = m_dir.file(std::string(kSettingsFileName));
        options.overrideUrl = url;
        options.http.stallWindow = std::chrono::seconds(1);
        return LoadFeed(m_state, *m_http, m_observer, options);
    }

    testing_support::NoProxyEnvironment m_noProxy;
    TempDir m_dir;
    std::unique_ptr<platform::HttpClient> m_http = platform::MakeHttpClient();
    RecordingObserver m_observer;
    FeedState m_state;
};

TEST_F(FeedLoaderOverHttpTest, ServedFeedsArriveWholeOrInPieces)
{
    const Bytes container = BuildFeedContainer(demoContent());
    const std::string body(container.begin(), container.end());
    ASSERT_GT(body.size(), 2048u);
    testing_support::LoopbackHttpServer server;
    server.server().Get("/whole",
        [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
    server.server().Get("/pieces", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            return sink.write(body.data() + offset, std::min<std::size_t>(700, body.size() - offset));
        });
    });
    server.server().Get("/error", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
    });
    server.server().Get("/stored", [&](const httplib::Request&, httplib::Response& res) {
        const Bytes stored = storedContainer(BuildFeed(demoContent()));
        res.set_content(std::string(stored.begin(), stored.end()), "application/octet-stream");
    });
    server.start();
    struct Case
    {
        const char* path;
        bool arrives;
        const char* why; // what the refusal says
    } cases[] = { { "/whole", true, "" }, { "/pieces", true, "" },
        { "/error", false, "the server answered HTTP 500, not a feed" }, { "/stored", false, "" },
        { "/nothing-here", false, "the server answered HTTP 404, not a feed" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        m_state.feed = { 1, 2, 3 };
        auto st = load(server.url(c.path));
        EXPECT_EQ(st.ok(), c.arrives) << (st ? "" : st.error().message);
        if (!st && *c.why != '\0')
            EXPECT_EQ(st.error().message, c.why);
        EXPECT_EQ(m_state.feed, c.arrives ? BuildFeed(demoContent()) : Bytes {});
    }
    EXPECT_EQ(m_observer.notices(), 0);
}

TEST_F(FeedLoaderOverHttpTest, BrokenServersLeaveNoFeed)
{
    const Bytes container = BuildFeedContainer(demoContent());
    // The connection closes part-way and no length was announced: the transfer looks complete, so
    // only the code stream shows what is missing.
    testing_support::RawOnceServer cutShort("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n"
        + std::string(container.begin(), container.begin() + static_cast<std::ptrdiff_t>(container.size() * 3 / 4)));
    testing_support::HttpTestSocket silent(true);
    testing_support::HttpTestSocket refusing(false);
    struct Case
    {
        const char* name;
        std::string url;
    } cases[] = {
        { "body cut off", cutShort.url("/norvane/norvane.rar") },
        { "accepts and never answers", silent.url("/norvane/norvane.rar") },
        { "refused port", refusing.url("/norvane/norvane.rar") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_state.feed = BuildFeed(demoContent());
        EXPECT_FALSE(load(c.url));
        EXPECT_TRUE(m_state.feed.empty());
    }
}

} // namespace
} // namespace feed
