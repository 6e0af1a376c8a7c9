// A download as the feed loader sees it: the container acceptance test, decompression, validation,
// then every reader the program runs on a feed (proxy tables, settings text, news text, ticker text,
// the JSON of `feed show`, the read command's draw with tests off). The same bytes are also read as
// an already decompressed feed, the way `feed show --plain` does, so the fuzzer reaches the readers
// without having to forge LZW. DownloadFeed and LoadFeed get the bytes as the body of a fake
// HTTP client: nothing goes over a network.
#include "cli/FeedJson.h"
#include "common/Text.h"
#include "feed/Feed.h"
#include "feed/FeedLoader.h"
#include "feed/LzwCodec.h"
#include "net/Address.h"
#include "support/FuzzCheck.h"
#include "tester/ReadCommand.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

// A download larger than this is refused as the loader refuses it; the fuzzer stays below it.
constexpr std::int32_t kMaxFeed = 64 << 20;

bool inside(common::ByteView feed, std::string_view part)
{
    if (part.empty())
        return true;
    const auto* begin = reinterpret_cast<const char*>(feed.data());
    return part.data() >= begin && part.data() + part.size() <= begin + feed.size();
}

void readCommand(common::ByteView feed, std::uint32_t seed);

void readFeed(common::ByteView feed)
{
    const bool valid = feed::ValidateFeed(feed);
    FUZZ_CHECK(valid == feed::CheckFeed(feed).ok());
    FUZZ_CHECK(feed::ReadFeedHeader(feed).has_value() == (feed.size() >= feed::kFeedHeaderSize));

    std::uint32_t sum = 0;
    for (auto kind : {feed::ProxyKind::Socks5, feed::ProxyKind::Http}) {
        const auto table = feed::ReadProxyTable(feed, kind);
        FUZZ_CHECK(table.count() >= 0);
        FUZZ_CHECK(static_cast<std::size_t>(table.count()) * feed::kFeedRecordSize <= feed.size());
        for (std::int32_t i = 0; i < table.count(); ++i) {
            const auto record = table.record(i);
            sum += record.ip ^ static_cast<std::uint32_t>(record.port);
        }
        if (table.count() > 0)
            FUZZ_CHECK(!feed::FormatProxyAddress(table.record(table.count() - 1)).empty());
    }

    const auto site = feed::SiteSectionBytes(feed);
    const auto settings = feed::SettingsText(feed);
    const auto news = feed::NewsText(feed);
    FUZZ_CHECK(inside(feed, site) && inside(feed, settings) && inside(feed, news));
    FUZZ_CHECK(settings.size() <= site.size() && settings.find('\0') == std::string_view::npos);
    FUZZ_CHECK(news.find('\0') == std::string_view::npos);
    for (auto line : common::SplitLines(settings))
        FUZZ_CHECK(inside(feed, line));
    const std::string ticker = feed::TickerText(news);
    FUZZ_CHECK(!ticker.empty());
    (void)common::GbkToUtf8(ticker);

    if (valid) {
        // Throws on text that is not UTF-8; the conversion must never hand it such text.
        const std::string json = cli::FeedToJson(feed).dump();
        FUZZ_CHECK(!json.empty());
        readCommand(feed, static_cast<std::uint32_t>(feed.size() * 2654435761u));
    }
    volatile std::uint32_t sink = sum;
    (void)sink;
}

class BodyClient final : public platform::HttpClient
{
public:
    explicit BodyClient(common::ByteView body) : m_body(body) {}
    common::Result<platform::HttpResponse> fetch(std::string_view, const platform::HttpOptions&) override
    {
        return platform::HttpResponse {200, common::Bytes(m_body.begin(), m_body.end()), {}, {}};
    }

private:
    common::ByteView m_body;
};

class FixedFeed final : public tester::FeedSource
{
public:
    explicit FixedFeed(common::ByteView feed) : m_feed(feed) {}
    common::ByteView feed() override { return m_feed; }
    void reload() override { ++reloads; }
    int reloads = 0;

private:
    common::ByteView m_feed;
};

class RecordingFrontEnd final : public tester::ReadFrontEnd
{
public:
    void readStarted(std::string_view) override { ++started; }
    void showProgress(std::string_view) override {}
    void closeProgress() override {}
    void showMessage(std::string_view, std::string_view) override { ++messages; }
    void pump(const tester::ReadProgress&) override { ++pumps; }
    void showResults(const tester::ResultTable& table, std::int32_t column, std::int32_t direction) override
    {
        ++shown;
        rows = table;
        sortColumn = column;
        sortDirection = direction;
    }
    int started = 0, messages = 0, pumps = 0, shown = 0;
    tester::ResultTable rows {};
    std::int32_t sortColumn = -1, sortDirection = -1;
};

// A location longer than a row holds, with a two-byte character across the row's limit.
std::string locationOf(std::uint32_t ipKey)
{
    std::string text(102, 'a');
    text += "\xB1\xB1";
    text += std::to_string(ipKey);
    return text;
}

// The read command with tests off over a valid feed: ten untested rows drawn from the usable
// records, located, ordered by speed. No probe runs, so nothing is connected to.
void readCommand(common::ByteView feed, std::uint32_t seed)
{
    for (auto kind : {feed::ProxyKind::Socks5, feed::ProxyKind::Http}) {
        FixedFeed source(feed);
        RecordingFrontEnd frontEnd;
        tester::ReadOptions options;
        options.calendarSeconds = [seed] { return static_cast<std::int64_t>(seed); };
        tester::ReadCommand command(source, locationOf, frontEnd, options);
        FUZZ_CHECK(command.ReadDataExecute(kind, false) == tester::ReadOutcome::Filled);
        FUZZ_CHECK(source.reloads == 0 && frontEnd.started == 1 && frontEnd.shown == 1);
        FUZZ_CHECK(frontEnd.messages == 0 && frontEnd.pumps == 0);
        FUZZ_CHECK(frontEnd.sortColumn == 4 && frontEnd.sortDirection == 0);

        // The draws the command's generator makes, as (ip, port) pairs; the rows are those, in
        // some order (all untested rows are equally fast).
        const auto table = feed::ReadProxyTable(feed, kind);
        tester::ProxyRandom random(seed);
        std::vector<std::pair<std::uint32_t, std::int32_t>> expected, shown;
        for (std::size_t i = 0; i < tester::kResultRows; ++i) {
            const std::uint32_t r = random.next();
            if (table.empty()) {
                expected.emplace_back(0, 0);
                continue;
            }
            const auto record = table.record(static_cast<std::int32_t>(r % static_cast<std::uint32_t>(table.count())));
            expected.emplace_back(record.ip, record.port);
        }
        std::int32_t previous = INT32_MIN;
        for (const auto& row : frontEnd.rows) {
            FUZZ_CHECK(row.status == tester::psNotConnected && row.elapsedMs >= previous);
            previous = row.elapsedMs;
            FUZZ_CHECK(row.ipKey == net::SwapBytes(row.ip));
            const std::string full = locationOf(row.ipKey);
            const std::string_view location = tester::Location(row);
            FUZZ_CHECK(location.size() < tester::kLocationSize && full.compare(0, location.size(), location) == 0);
            // The character across the limit is left out whole.
            FUZZ_CHECK(location.size() == 102);
            shown.emplace_back(row.ip, row.port);
        }
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        FUZZ_CHECK(expected == shown);
        FUZZ_CHECK(std::equal(frontEnd.rows.begin(), frontEnd.rows.end(), command.table().begin(),
            [](const tester::ProxyEntry& a, const tester::ProxyEntry& b) { return a.ip == b.ip && a.port == b.port; }));
    }
}

class SilentObserver final : public feed::FeedObserver
{
public:
    void progressStarted(std::string_view) override { ++started; }
    void progressFinished() override { ++finished; }
    void newVersion(std::string_view, std::int32_t v) override
    {
        ++notices;
        version = v;
    }
    int started = 0, finished = 0, notices = 0;
    std::int32_t version = 0;
};

// DownloadFeed and LoadFeed over the bytes as an HTTP body: a feed is kept exactly when the body
// is an accepted container of 1..64 MiB that decodes intact into a valid feed.
void download(common::ByteView body)
{
    BodyClient http(body);
    const auto downloaded = feed::DownloadFeed("http://127.0.0.1:1/feed.rar", http);
    const std::int32_t original = body.size() >= 16 ? static_cast<std::int32_t>(common::DecodeFixed32(body.data() + 8)) : 0;
    bool expected = feed::AcceptContainer(body).ok() && original > 0 && original <= feed::kMaxFeedLength;
    common::Result<common::Bytes> unpacked = common::Bytes {};
    if (expected) {
        unpacked = feed::LzwUnpack(body, feed::kMaxFeedLength);
        expected = unpacked.ok() && feed::ValidateFeed(*unpacked);
    }
    FUZZ_CHECK(downloaded.ok() == expected);
    if (downloaded.ok())
        FUZZ_CHECK(*downloaded == *unpacked);

    feed::FeedState state;
    state.forumUrl = "forum";
    state.homeUrl = "home";
    SilentObserver observer;
    feed::LoadOptions options;
    options.settingsPath = "/nonexistent.invalid/Norvane.dat";
    const auto loaded = feed::LoadFeed(state, http, observer, options);
    FUZZ_CHECK(loaded.ok() == expected && state.feed.empty() == !expected);
    FUZZ_CHECK(state.forumUrl == "forum" && state.homeUrl == "home");
    FUZZ_CHECK(observer.started == 1 && observer.finished == 1);
    const auto header = feed::ReadFeedHeader(state.feed);
    const bool newer = header && header->version > feed::kProgramVersion;
    FUZZ_CHECK(observer.notices == (newer ? 1 : 0) && (!newer || observer.version == header->version));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const common::ByteView body(data, size);
    readFeed(body);
    download(body);

    if (!feed::AcceptContainer(body).ok()) {
        FUZZ_CHECK(size < 16 || data[0] != 'J' || data[1] != 'X' || data[2] != feed::kLzwMethodLzw);
        return 0;
    }
    auto unpacked = feed::LzwUnpack(body, kMaxFeed);
    if (unpacked.ok())
        readFeed(*unpacked);
    return 0;
}
