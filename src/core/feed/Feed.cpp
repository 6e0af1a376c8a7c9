#include "feed/Feed.h"

#include "common/Ipv4.h"
#include "common/Text.h"
#include "feed/LzwCodec.h"

#include <cstring>

namespace feed {

using common::ByteView;
using common::ErrorCode;
using common::MakeError;

const std::array<std::array<std::uint8_t, 4>, kSectionCount> kSectionTags = {{
    {0x53, 0x4F, 0x43, 0x4B}, // "SOCK"
    {0x48, 0x54, 0x54, 0x50}, // "HTTP"
    {0xCD, 0xF8, 0xD5, 0xBE}, // "网站"
    {0xD0, 0xC5, 0xCF, 0xA2}, // "信息"
}};

const std::string_view kWelcomeText = "\xBB\xB6\xD3\xAD\xC0\xB4Orlu\xCA\xB1\xBF\xD5\xC2\xDB\xCC\xB3 !";

namespace {

constexpr std::string_view kBullet = "\xA1\xF1"; // "●" in GBK

// Bytes [start, end) of the section, clamped to the feed; empty when end < start.
std::string_view sectionBytes(ByteView feed, const FeedSection& s)
{
    const auto size = static_cast<std::int64_t>(feed.size());
    const std::int64_t start = s.start < 0 ? 0 : (s.start > size ? size : s.start);
    const std::int64_t end = s.end < start ? start : (s.end > size ? size : s.end);
    return common::AsText(feed.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

} // namespace

const char* SectionName(SectionId id)
{
    switch (id) {
    case SectionId::Sock:
        return "socks5";
    case SectionId::Http:
        return "http";
    case SectionId::Site:
        return "settings";
    case SectionId::Info:
        return "news";
    }
    return "?";
}

std::optional<FeedHeader> ReadFeedHeader(ByteView feed)
{
    if (feed.size() < kFeedHeaderSize)
        return std::nullopt;
    const std::uint8_t* p = feed.data();
    FeedHeader h;
    h.version = static_cast<std::int32_t>(common::DecodeFixed32(p));
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        const std::uint8_t* s = p + 4 + 16 * i;
        h.sections[i].count = static_cast<std::int32_t>(common::DecodeFixed32(s));
        h.sections[i].start = static_cast<std::int32_t>(common::DecodeFixed32(s + 4));
        h.sections[i].end = static_cast<std::int32_t>(common::DecodeFixed32(s + 8));
        std::memcpy(h.sections[i].tag.data(), s + 12, 4);
    }
    return h;
}

common::Status AcceptContainer(ByteView download)
{
    if (download.size() < static_cast<std::size_t>(kLzwHeaderSize))
        return MakeError(ErrorCode::Refused,
            "container of " + std::to_string(download.size()) + " bytes is shorter than its 16-byte header");
    if (download[0] != 'J' || download[1] != 'X')
        return MakeError(ErrorCode::Refused, "container magic is not 'JX'");
    if (download[2] != kLzwMethodLzw)
        return MakeError(ErrorCode::Refused,
            "container method is " + std::to_string(download[2]) + ", not 1 (LZW)");
    return common::Ok{};
}

common::Status CheckFeed(ByteView feed)
{
    auto header = ReadFeedHeader(feed);
    if (!header)
        return MakeError(ErrorCode::Corruption,
            "feed of " + std::to_string(feed.size()) + " bytes is shorter than its 68-byte header");
    const auto size = static_cast<std::int64_t>(feed.size());
    auto inside = [size](std::int32_t v) { return v >= static_cast<std::int32_t>(kFeedHeaderSize) && v <= size; };
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        const FeedSection& s = header->sections[i];
        const std::string name = SectionName(static_cast<SectionId>(i));
        if (!inside(s.start))
            return MakeError(ErrorCode::Corruption, name + " section start " + std::to_string(s.start) +
                    " is outside 68.." + std::to_string(size));
        if (!inside(s.end))
            return MakeError(ErrorCode::Corruption, name + " section end " + std::to_string(s.end) +
                    " is outside 68.." + std::to_string(size));
        if (s.tag != kSectionTags[i])
            return MakeError(ErrorCode::Corruption, name + " section tag is wrong");
    }
    return common::Ok{};
}

bool ValidateFeed(ByteView feed)
{
    return CheckFeed(feed).ok();
}

FeedProxyRecord ProxyTable::record(std::int32_t index) const
{
    const std::uint8_t* p = m_feed.data() + m_start + static_cast<std::size_t>(index) * kFeedRecordSize;
    FeedProxyRecord r;
    std::memcpy(&r.ip, p, 4); // memory order is network order
    r.port = static_cast<std::int32_t>(common::DecodeFixed32(p + 4));
    return r;
}

FeedView::FeedView(ByteView feed)
    : m_feed(feed)
    , m_header(ReadFeedHeader(feed))
{
}

ProxyTable FeedView::proxyTable(ProxyKind kind) const
{
    if (!m_header)
        return {};
    const FeedSection& s = m_header->section(kind == ProxyKind::Socks5 ? SectionId::Sock : SectionId::Http);
    if (s.count <= 0 || s.start < 0 || static_cast<std::size_t>(s.start) > m_feed.size())
        return {};
    const std::size_t fit = (m_feed.size() - static_cast<std::size_t>(s.start)) / kFeedRecordSize;
    const auto usable = static_cast<std::int32_t>(
        static_cast<std::size_t>(s.count) < fit ? static_cast<std::size_t>(s.count) : fit);
    return ProxyTable(m_feed, s.start, usable);
}

std::string_view FeedView::siteSectionBytes() const
{
    if (!m_header)
        return {};
    return sectionBytes(m_feed, m_header->section(SectionId::Site));
}

std::string_view FeedView::settingsText() const
{
    return common::UpToNul(siteSectionBytes());
}

std::string_view FeedView::newsText() const
{
    if (!m_header)
        return {};
    const std::int32_t start = m_header->section(SectionId::Info).start;
    if (start < 0 || static_cast<std::size_t>(start) > m_feed.size())
        return {};
    return common::UpToNul(common::AsText(m_feed.subspan(static_cast<std::size_t>(start))));
}

ProxyTable ReadProxyTable(ByteView feed, ProxyKind kind)
{
    return FeedView(feed).proxyTable(kind);
}

std::string_view SiteSectionBytes(ByteView feed)
{
    return FeedView(feed).siteSectionBytes();
}

std::string_view SettingsText(ByteView feed)
{
    return FeedView(feed).settingsText();
}

std::string_view NewsText(ByteView feed)
{
    return FeedView(feed).newsText();
}

std::string TickerText(std::string_view newsText)
{
    const auto lines = common::SplitLines(newsText);
    if (lines.empty())
        return std::string(kWelcomeText);
    std::string text;
    for (auto line : lines) {
        text += kBullet;
        text += line;
        text += "  ";
    }
    return text;
}

namespace {

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

void putSection(std::uint8_t* entry, std::int32_t count, std::size_t start, std::size_t end, SectionId id)
{
    common::EncodeFixed32(entry, static_cast<std::uint32_t>(count));
    common::EncodeFixed32(entry + 4, static_cast<std::uint32_t>(start));
    common::EncodeFixed32(entry + 8, static_cast<std::uint32_t>(end));
    std::memcpy(entry + 12, kSectionTags[static_cast<std::size_t>(id)].data(), 4);
}

void putRecords(common::Bytes& out, const std::vector<FeedProxyRecord>& records)
{
    for (const auto& r : records) {
        std::uint8_t ip[4];
        std::memcpy(ip, &r.ip, 4);
        out.insert(out.end(), ip, ip + 4);
        common::PutFixed32(out, static_cast<std::uint32_t>(r.port));
    }
}

} // namespace

common::Bytes BuildFeed(const FeedContent& content)
{
    common::Bytes out(kFeedHeaderSize, 0);
    common::EncodeFixed32(out.data(), static_cast<std::uint32_t>(content.version));

    const std::size_t sockStart = out.size();
    putRecords(out, content.socks5);
    const std::size_t httpStart = out.size();
    putRecords(out, content.http);
    const std::size_t siteStart = out.size();
    const std::string settings = joinLines(content.settings);
    out.insert(out.end(), settings.begin(), settings.end());
    const std::size_t infoStart = out.size();
    const std::string news = joinLines(content.news);
    out.insert(out.end(), news.begin(), news.end());

    putSection(out.data() + 4, static_cast<std::int32_t>(content.socks5.size()), sockStart, httpStart, SectionId::Sock);
    putSection(out.data() + 20, static_cast<std::int32_t>(content.http.size()), httpStart, siteStart, SectionId::Http);
    putSection(out.data() + 36, content.settings.empty() ? 0 : 1, siteStart, infoStart, SectionId::Site);
    putSection(out.data() + 52, 0, infoStart, out.size(), SectionId::Info);
    return out;
}

common::Bytes BuildFeedContainer(const FeedContent& content)
{
    return LzwPack(BuildFeed(content));
}

std::optional<FeedProxyRecord> ParseProxyAddress(std::string_view text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto ip = common::ParseDotted(text.substr(0, colon));
    auto port = common::ParseDecimal(text.substr(colon + 1), UINT32_MAX);
    if (!ip || !port)
        return std::nullopt;
    return FeedProxyRecord{*ip, static_cast<std::int32_t>(static_cast<std::uint32_t>(*port))};
}

std::string FormatProxyAddress(const FeedProxyRecord& record)
{
    return common::FormatDotted(record.ip) + ':' + std::to_string(static_cast<std::uint32_t>(record.port));
}

} // namespace feed
