#include "tester/ProxyList.h"

#include <gtest/gtest.h>

#include "common/Ipv4.h"

namespace tester {
namespace {

TEST(ProxyList, ReadsAddressesKindsAndNamesBadLines)
{
    const std::string text = "# my proxies\r\n"
                             "1.2.3.4:8080\r\n"
                             "\r\n"
                             "  socks5://5.6.7.8:1080\t\n"
                             "HTTP://9.9.9.9:3128\r"
                             "1.2.3:80\n"
                             "1.2.3.4:0\n"
                             "1.2.3.4:65536\n"
                             "ftp://1.2.3.4:21\n"
                             "1.2.3.4\n"
                             "socks5://\n"
                             "1.2.3.4:80 extra\n"
                             + std::string(300, '1') + "\n"
                             + "   # indented comment\n"
                               "10.0.0.1:65535";
    const ProxyList list = ParseProxyList(text, feed::ProxyKind::Socks5);
    const struct
    {
        const char* ip;
        std::int32_t port;
        feed::ProxyKind kind;
        std::uint64_t line;
    } want[] = {
        { "1.2.3.4", 8080, feed::ProxyKind::Socks5, 2 },
        { "5.6.7.8", 1080, feed::ProxyKind::Socks5, 4 },
        { "9.9.9.9", 3128, feed::ProxyKind::Http, 5 },
        { "10.0.0.1", 65535, feed::ProxyKind::Socks5, 15 },
    };
    ASSERT_EQ(list.proxies.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const auto& got = list.proxies[i];
        EXPECT_EQ(common::FormatDotted(got.entry.ip), want[i].ip);
        EXPECT_EQ(got.entry.port, want[i].port);
        EXPECT_EQ(got.kind, want[i].kind);
        EXPECT_EQ(got.id, want[i].line);
        EXPECT_EQ(got.entry.status, psPending);
    }
    std::vector<std::size_t> badLines;
    for (const auto& e : list.errors) {
        badLines.push_back(e.line);
        EXPECT_FALSE(e.reason.empty());
        EXPECT_LE(e.reason.size(), 80u) << "a long line is not quoted whole";
    }
    EXPECT_EQ(badLines, (std::vector<std::size_t> { 6, 7, 8, 9, 10, 11, 12, 13 }));
    EXPECT_FALSE(list.tooMany);
}

TEST(ProxyList, StopsAtItsBound)
{
    std::string text;
    for (std::size_t i = 0; i <= kMaxListProxies; ++i)
        text += "127.0.0.1:80\n";
    const ProxyList list = ParseProxyList(text, feed::ProxyKind::Http);
    EXPECT_TRUE(list.tooMany);
    EXPECT_EQ(list.proxies.size(), kMaxListProxies);
}

} // namespace
} // namespace tester
