#include "feed/Feed.h"

#include "common/Ipv4.h"
#include "feed/LzwCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace feed {
namespace {

using common::Bytes;

// A 68-byte feed whose eight offsets are all 68 and whose tags are right.
Bytes emptyFeed()
{
    Bytes f(kFeedHeaderSize, 0);
    common::EncodeFixed32(f.data(), 320);
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        common::EncodeFixed32(f.data() + 4 + 16 * i + 4, 68);
        common::EncodeFixed32(f.data() + 4 + 16 * i + 8, 68);
        std::memcpy(f.data() + 4 + 16 * i + 12, kSectionTags[i].data(), 4);
    }
    return f;
}

void setField(Bytes& f, SectionId id, int field, std::int32_t v)
{
    common::EncodeFixed32(f.data() + 4 + 16 * static_cast<std::size_t>(id) + 4 * static_cast<std::size_t>(field),
        static_cast<std::uint32_t>(v));
}

TEST(Feed, TagsAreTheRawGbkBytes)
{
    EXPECT_EQ(kSectionTags[2], (std::array<std::uint8_t, 4>{0xCD, 0xF8, 0xD5, 0xBE}));
    EXPECT_EQ(kSectionTags[3], (std::array<std::uint8_t, 4>{0xD0, 0xC5, 0xCF, 0xA2}));
}

TEST(Feed, ValidatesTheHeaderRules)
{
    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"all sections empty at 68", [](Bytes&) {}, true},
        {"start at the feed's size", [](Bytes& f) { f.resize(80); setField(f, SectionId::Http, 1, 80); }, true},
        {"start 67", [](Bytes& f) { setField(f, SectionId::Sock, 1, 67); }, false},
        {"end 67", [](Bytes& f) { setField(f, SectionId::Info, 2, 67); }, false},
        {"end past the feed", [](Bytes& f) { setField(f, SectionId::Site, 2, 69); }, false},
        {"negative start", [](Bytes& f) { setField(f, SectionId::Site, 1, -1); }, false},
        {"lower-case SOCKS5 tag", [](Bytes& f) { std::memcpy(f.data() + 16, "sock", 4); }, false},
        {"one byte of news tag", [](Bytes& f) { f[67] ^= 1; }, false},
        {"one byte of site tag", [](Bytes& f) { f[48] ^= 0x80; }, false},
        {"negative count, version 0, end below start",
            [](Bytes& f) {
                f.resize(100);
                common::EncodeFixed32(f.data(), 0);
                setField(f, SectionId::Sock, 0, -7);
                setField(f, SectionId::Http, 1, 100);
                setField(f, SectionId::Http, 2, 70);
            },
            true},
        {"shorter than the header", [](Bytes& f) { f.resize(67); }, false},
        {"empty", [](Bytes& f) { f.clear(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = emptyFeed();
        c.change(f);
        EXPECT_EQ(ValidateFeed(f), c.valid);
        auto st = CheckFeed(f);
        EXPECT_EQ(st.ok(), c.valid);
    }
}

TEST(Feed, CheckNamesTheRuleThatFailed)
{
    Bytes f = emptyFeed();
    setField(f, SectionId::Http, 2, 67);
    auto st = CheckFeed(f);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "http section end 67 is outside 68..68");
}

TEST(Feed, AcceptsOnlyLzwContainers)
{
    Bytes lzw = LzwPack(common::AsBytes("payload that compresses"));
    ASSERT_EQ(lzw[2], 1);
    Bytes stored = {'J', 'X', 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 17, 0, 0, 0, 'x'};
    Bytes wrongCase = lzw;
    wrongCase[1] = 'x';
    EXPECT_TRUE(AcceptContainer(lzw));
    EXPECT_FALSE(AcceptContainer(Bytes(lzw.begin(), lzw.begin() + 15)));
    EXPECT_FALSE(AcceptContainer(wrongCase));
    EXPECT_FALSE(AcceptContainer(stored));
}

TEST(Feed, BuildsAFeedThatReadsBack)
{
    FeedContent content;
    content.version = 321;
    content.socks5 = {*ParseProxyAddress("1.2.3.4:1080"), *ParseProxyAddress("5.6.7.8:65616")};
    content.http = {*ParseProxyAddress("9.9.9.9:8080")};
    content.settings = {"http://127.0.0.1:8086/norvane/norvane.rar", "forum", "home"};
    content.news = {"\xBC\xD7", "\xD2\xD2"}; // 甲, 乙

    Bytes f = BuildFeed(content);
    ASSERT_TRUE(ValidateFeed(f));
    auto header = ReadFeedHeader(f);
    EXPECT_EQ(header->version, 321);
    EXPECT_EQ(header->section(SectionId::Site).count, 1);

    auto socks = ReadProxyTable(f, ProxyKind::Socks5);
    ASSERT_EQ(socks.count(), 2);
    EXPECT_EQ(common::FormatDotted(socks.record(0).ip), "1.2.3.4");
    EXPECT_EQ(socks.record(1).port, 65536 + 80);
    const std::uint8_t* ipBytes = f.data() + header->section(SectionId::Sock).start;
    EXPECT_EQ(ipBytes[0], 1); // the first octet is the first byte
    EXPECT_EQ(ReadProxyTable(f, ProxyKind::Http).count(), 1);

    EXPECT_EQ(SettingsText(f), "http://127.0.0.1:8086/norvane/norvane.rar\r\nforum\r\nhome");
    EXPECT_EQ(NewsText(f), "\xBC\xD7\r\n\xD2\xD2");

    Bytes container = BuildFeedContainer(content);
    ASSERT_TRUE(AcceptContainer(container));
    EXPECT_EQ(*LzwUnpack(container), f);
}

TEST(Feed, ProxyTableNeverReadsOutsideTheFeed)
{
    struct Case
    {
        const char* name;
        std::int32_t count;
        std::int32_t start;
        std::size_t size;
        std::int32_t usable;
    };
    const Case cases[] = {
        {"count fits", 2, 68, 84, 2},
        {"count past the end", 1000, 68, 84, 2},
        {"partial last record", 3, 68, 83, 1},
        {"negative count", -3, 68, 84, 0},
        {"zero count", 0, 68, 84, 0},
        {"start at the end", 5, 84, 84, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = emptyFeed();
        f.resize(c.size, 0x11);
        setField(f, SectionId::Http, 0, c.count);
        setField(f, SectionId::Http, 1, c.start);
        EXPECT_EQ(ReadProxyTable(f, ProxyKind::Http).count(), c.usable);
    }
}

TEST(Feed, TextReadersStopAtNulOrEnd)
{
    Bytes f = emptyFeed();
    const std::string tail("dataurl\r\nforum\r\nhome\0junk", 25);
    f.insert(f.end(), tail.begin(), tail.end());
    setField(f, SectionId::Site, 1, 68);
    setField(f, SectionId::Site, 2, 68 + 25);
    setField(f, SectionId::Info, 1, 68 + 16);
    setField(f, SectionId::Info, 2, 68 + 16);
    EXPECT_EQ(SiteSectionBytes(f).size(), 25u);
    EXPECT_EQ(SettingsText(f), "dataurl\r\nforum\r\nhome");
    EXPECT_EQ(NewsText(f), "home");

    // An end below its start reads as an empty section.
    setField(f, SectionId::Site, 1, 90);
    setField(f, SectionId::Site, 2, 70);
    EXPECT_TRUE(SiteSectionBytes(f).empty());

    // News without a NUL ends at the feed's end.
    setField(f, SectionId::Info, 1, 68 + 21);
    EXPECT_EQ(NewsText(f), "junk");
}

// A view of a feed cut inside its header has no header and no parts; nothing is read past the cut.
TEST(Feed, ViewOfACutFeedHasNoParts)
{
    const Bytes whole = emptyFeed();
    for (const std::size_t size : {std::size_t(0), std::size_t(1), kFeedHeaderSize - 1}) {
        SCOPED_TRACE(size);
        const FeedView view(common::ByteView(whole).first(size));
        EXPECT_FALSE(view.header());
        EXPECT_TRUE(view.proxyTable(ProxyKind::Socks5).empty());
        EXPECT_TRUE(view.proxyTable(ProxyKind::Http).empty());
        EXPECT_TRUE(view.siteSectionBytes().empty());
        EXPECT_TRUE(view.newsText().empty());
    }
    EXPECT_TRUE(FeedView(whole).header());
}

TEST(Feed, TickerTextFromNewsLines)
{
    const std::string bullet = "\xA1\xF1";
    struct Case
    {
        const char* name;
        std::string news;
        std::string expected;
    };
    const Case cases[] = {
        {"two lines", "A\r\nB", bullet + "A  " + bullet + "B  "},
        {"final break adds nothing", "A\r\nB\r\n", bullet + "A  " + bullet + "B  "},
        {"one CR LF only", "\r\n", bullet + "  "},
        {"empty line counts", "A\n\nB", bullet + "A  " + bullet + "  " + bullet + "B  "},
        {"lone CR", "A\rB", bullet + "A  " + bullet + "B  "},
        {"no text", "", std::string(kWelcomeText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TickerText(c.news), c.expected);
    }
}

TEST(Feed, ParsesProxyAddresses)
{
    EXPECT_FALSE(ParseProxyAddress("1.2.3.4"));
    EXPECT_FALSE(ParseProxyAddress("1.2.3:80"));
    EXPECT_FALSE(ParseProxyAddress("1.2.3.256:80"));
    EXPECT_FALSE(ParseProxyAddress("1.2.3.4:"));
    EXPECT_FALSE(ParseProxyAddress("1.2.3.4:4294967296"));
    auto r = ParseProxyAddress("10.0.0.1:4294967295");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->port, -1);
    EXPECT_EQ(FormatProxyAddress(*r), "10.0.0.1:4294967295");
}

} // namespace
} // namespace feed
