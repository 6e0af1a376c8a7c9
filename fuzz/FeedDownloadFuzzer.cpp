// A download as the feed loader sees it: the container acceptance test, decompression, validation,
// then every reader the program runs on a feed (proxy tables, settings text, news text, ticker text,
// the JSON of `feed show`). The same bytes are also read as an already decompressed feed, the way
// `feed show --plain` does, so the fuzzer reaches the readers without having to forge LZW.
#include "cli/FeedJson.h"
#include "common/Text.h"
#include "feed/Feed.h"
#include "feed/LzwCodec.h"
#include "support/FuzzCheck.h"

#include <functional>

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
    }
    volatile std::uint32_t sink = sum;
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const common::ByteView download(data, size);
    readFeed(download);

    if (!feed::AcceptContainer(download).ok()) {
        FUZZ_CHECK(size < 16 || data[0] != 'J' || data[1] != 'X' || data[2] != feed::kLzwMethodLzw);
        return 0;
    }
    auto unpacked = feed::LzwUnpack(download, kMaxFeed);
    if (unpacked.ok())
        readFeed(*unpacked);
    return 0;
}
