#include "net/ProxyScope.h"

#include <gtest/gtest.h>

#include <string_view>

#include "common/Ipv4.h"

namespace net {
namespace {

TEST(ProxyScope, TellsPublicAddressesFromTheRestAtEachRangesEdges)
{
    const struct
    {
        std::string_view address;
        bool nonPublic;
    } cases[] = {
        { "0.0.0.0", true }, { "0.255.255.255", true }, { "1.0.0.0", false },
        { "9.255.255.255", false }, { "10.0.0.0", true }, { "10.255.255.255", true }, { "11.0.0.0", false },
        { "100.63.255.255", false }, { "100.64.0.0", true }, { "100.127.255.255", true }, { "100.128.0.0", false },
        { "126.255.255.255", false }, { "127.0.0.1", true }, { "128.0.0.0", false },
        { "169.253.255.255", false }, { "169.254.1.1", true }, { "169.255.0.0", false },
        { "172.15.255.255", false }, { "172.16.0.0", true }, { "172.31.255.255", true }, { "172.32.0.0", false },
        { "192.0.0.1", true }, { "192.0.1.0", false }, { "192.0.2.9", true }, { "192.0.3.0", false },
        { "192.167.255.255", false }, { "192.168.0.1", true }, { "192.169.0.0", false },
        { "198.17.255.255", false }, { "198.18.0.0", true }, { "198.19.255.255", true }, { "198.20.0.0", false },
        { "198.51.100.7", true }, { "203.0.113.7", true }, { "203.0.114.0", false },
        { "223.255.255.255", false }, { "224.0.0.1", true }, { "239.255.255.255", true },
        { "240.0.0.1", true }, { "255.255.255.255", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsNonPublicAddress(common::ParseDotted(c.address).value()), c.nonPublic);
    }
}

TEST(ProxyScope, KnowsWhichDataUrlsAreThisMachineOrItsNetwork)
{
    const struct
    {
        std::string_view url;
        std::string_view host;
        bool local;
    } cases[] = {
        { "http://127.0.0.1:8086/norvane/norvane.rar", "127.0.0.1", true },
        { "http://localhost/x", "localhost", true },
        { "http://LocalHost./x", "LocalHost.", true },
        { "http://feed.localhost:80/", "feed.localhost", true },
        { "http://user@192.168.1.5:8080/feed", "192.168.1.5", true },
        { "http://10.0.0.1", "10.0.0.1", true },
        { "http://feed.invalid/norvane.rar", "feed.invalid", false },
        { "http://notlocalhost/", "notlocalhost", false },
        { "http://8.8.8.8/feed?x=127.0.0.1", "8.8.8.8", false },
        { "http://[::1]:80/", "[::1]", true },
        { "http://[2001:db8::1]/", "[2001:db8::1]", false },
        { "no url", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UrlHost(c.url), c.host);
        EXPECT_EQ(IsLocalHost(UrlHost(c.url)), c.local);
    }
}

} // namespace
} // namespace net
