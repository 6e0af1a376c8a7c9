// The feed: its downloaded container, the decompressed layout, validation and bounded readers.
//
// A Feed is a 68-byte header (version, then four 16-byte sections: SOCKS5 table, HTTP table,
// settings text, news text) and the sections' bytes. See docs/formats/feed.md.
#pragma once

#include "common/Bytes.h"
#include "common/Result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feed {

constexpr std::int32_t kProgramVersion = 320;
constexpr std::size_t kFeedHeaderSize = 68;
constexpr std::size_t kFeedRecordSize = 8;

enum class SectionId { Sock = 0, Http = 1, Site = 2, Info = 3 };
constexpr std::size_t kSectionCount = 4;

// The four tag bytes of each section, raw GBK where Chinese: "SOCK", "HTTP", "网站", "信息".
extern const std::array<std::array<std::uint8_t, 4>, kSectionCount> kSectionTags;
const char* SectionName(SectionId id); // "socks5", "http", "settings", "news"

struct FeedSection
{
    std::int32_t count;
    std::int32_t start;
    std::int32_t end;
    std::array<std::uint8_t, 4> tag;
};

struct FeedHeader
{
    std::int32_t version;
    std::array<FeedSection, kSectionCount> sections;

    const FeedSection& section(SectionId id) const { return sections[static_cast<std::size_t>(id)]; }
};

// One 8-byte record of a proxy table.
struct FeedProxyRecord
{
    std::uint32_t ip;  // network order: the first octet is the first byte
    std::int32_t port; // whole 32-bit value; the TCP port is its low 16 bits
};

enum class ProxyKind { Socks5, Http };

// The header, or nothing when the feed is shorter than 68 bytes.
std::optional<FeedHeader> ReadFeedHeader(common::ByteView feed);

// The container acceptance test: at least 16 bytes, magic 'J' 'X', method 1.
// The error says which rule failed.
common::Status AcceptContainer(common::ByteView download);

// Validation of a decompressed feed: at least 68 bytes, every start and end within 68..size,
// every tag right. The error names the first rule that failed.
common::Status CheckFeed(common::ByteView feed);
bool ValidateFeed(common::ByteView feed);

// A proxy table whose usable count is the smaller of the section's count and the records that
// lie whole inside the feed; a negative count or a start past the end gives an empty table.
class ProxyTable
{
public:
    ProxyTable() = default;
    ProxyTable(common::ByteView feed, std::int32_t start, std::int32_t usable) : m_feed(feed), m_start(start), m_count(usable) {}

    std::int32_t count() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // REQUIRES: 0 <= index < count().
    FeedProxyRecord record(std::int32_t index) const;

private:
    common::ByteView m_feed;
    std::int32_t m_start = 0;
    std::int32_t m_count = 0;
};

// A feed with its header read once, for callers that take several parts of it. Every accessor is
// bounded by the feed's size; a feed shorter than its header gives no header and empty parts.
// Holds views: valid while the feed's bytes live unchanged.
class FeedView
{
public:
    explicit FeedView(common::ByteView feed);

    const std::optional<FeedHeader>& header() const { return m_header; }
    // REQUIRES: the feed passed ValidateFeed (an invalid feed yields an empty table).
    ProxyTable proxyTable(ProxyKind kind) const;
    // The settings section's bytes from start to end, any zero byte included (what the settings
    // file stores); empty when end lies before start.
    std::string_view siteSectionBytes() const;
    // The settings text: the section's bytes up to the first zero byte.
    std::string_view settingsText() const;
    // The news text: from the info section's start to the first zero byte or the feed's end.
    std::string_view newsText() const;

private:
    common::ByteView m_feed;
    std::optional<FeedHeader> m_header;
};

// One part of a feed, for a caller that needs only that one: FeedView(feed)'s accessor.
ProxyTable ReadProxyTable(common::ByteView feed, ProxyKind kind);
std::string_view SiteSectionBytes(common::ByteView feed);
std::string_view SettingsText(common::ByteView feed);
std::string_view NewsText(common::ByteView feed);

// GBK texts of the news line.
extern const std::string_view kWelcomeText; // "欢迎来Orlu时空论坛 !"
// "●" + line + two spaces for each news line; the welcome text when there is no line.
std::string TickerText(std::string_view newsText);

// Values of a feed, for building one (the CLI's feed pack, the publisher and tests).
struct FeedContent
{
    std::int32_t version = kProgramVersion;
    std::vector<FeedProxyRecord> socks5;
    std::vector<FeedProxyRecord> http;
    std::vector<std::string> settings; // GBK lines: data url, ..., forum url, home url
    std::vector<std::string> news;     // GBK lines
};

// Lays the feed out: header, SOCKS5 records, HTTP records, settings and news texts joined by CR LF.
// The settings count is 1 when there are settings lines, else 0.
common::Bytes BuildFeed(const FeedContent& content);
// BuildFeed, packed into a container (method 1, or 0 if the code stream would not fit).
common::Bytes BuildFeedContainer(const FeedContent& content);

// Dotted "a.b.c.d:port" to a record, or nothing when malformed. The port may be any 32-bit value.
std::optional<FeedProxyRecord> ParseProxyAddress(std::string_view text);
std::string FormatProxyAddress(const FeedProxyRecord& record);

} // namespace feed
