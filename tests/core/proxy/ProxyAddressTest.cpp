#include "proxy/ProxyAddress.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

using namespace std::string_literals;
using Status = LineParse::Status;

struct LineCase
{
    std::string line;
    std::optional<ProxyKind> kind;
    HostForm form;
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string password;
};

TEST(ProxyLine, ReadsEveryFormListsAreKeptIn)
{
    const LineCase cases[] = {
        { "1.2.3.4:8080", std::nullopt, HostForm::Ipv4, "1.2.3.4", 8080, "", "" },
        { "  1.2.3.4:8080\t", std::nullopt, HostForm::Ipv4, "1.2.3.4", 8080, "", "" },
        { "socks4://1.2.3.4:1080", ProxyKind::Socks4, HostForm::Ipv4, "1.2.3.4", 1080, "", "" },
        { "SOCKS4A://Proxy.Example.invalid:1080/", ProxyKind::Socks4a, HostForm::Name, "proxy.example.invalid", 1080, "", "" },
        { "socks5://1.2.3.4:1080", ProxyKind::Socks5, HostForm::Ipv4, "1.2.3.4", 1080, "", "" },
        { "socks5h://localhost:1080", ProxyKind::Socks5, HostForm::Name, "localhost", 1080, "", "" },
        { "http://user:pass@1.2.3.4:3128", ProxyKind::Http, HostForm::Ipv4, "1.2.3.4", 3128, "user", "pass" },
        { "http://u%40x:p%3Aw%25@1.2.3.4:3128", ProxyKind::Http, HostForm::Ipv4, "1.2.3.4", 3128, "u@x", "p:w%" },
        { "socks5://u:p@ss@1.2.3.4:1", ProxyKind::Socks5, HostForm::Ipv4, "1.2.3.4", 1, "u", "p@ss" },
        { "socks4://bob@1.2.3.4:1080", ProxyKind::Socks4, HostForm::Ipv4, "1.2.3.4", 1080, "bob", "" },
        { "user:pass@1.2.3.4:80", std::nullopt, HostForm::Ipv4, "1.2.3.4", 80, "user", "pass" },
        { "1.2.3.4:8080:user:pa:ss", std::nullopt, HostForm::Ipv4, "1.2.3.4", 8080, "user", "pa:ss" },
        { "http://1.2.3.4:8080:user:pass", ProxyKind::Http, HostForm::Ipv4, "1.2.3.4", 8080, "user", "pass" },
        { "proxy.invalid:3128", std::nullopt, HostForm::Name, "proxy.invalid", 3128, "", "" },
        { "[::1]:1080", std::nullopt, HostForm::Ipv6, "::1", 1080, "", "" },
        { "socks5://u:p@[2001:DB8::7]:1080", ProxyKind::Socks5, HostForm::Ipv6, "2001:db8::7", 1080, "u", "p" },
        { "[::ffff:127.0.0.1]:80:u:p", std::nullopt, HostForm::Ipv6, "::ffff:127.0.0.1", 80, "u", "p" },
        { "1.2.3.4 8080", std::nullopt, HostForm::Ipv4, "1.2.3.4", 8080, "", "" },
        { "1.2.3.4\t\t8080", std::nullopt, HostForm::Ipv4, "1.2.3.4", 8080, "", "" },
        { "[::1] 8080", std::nullopt, HostForm::Ipv6, "::1", 8080, "", "" },
        { "1.2.3.4:8080 # from the forum", std::nullopt, HostForm::Ipv4, "1.2.3.4", 8080, "", "" },
        { "1.2.3.4:8080:u:pass#word", std::nullopt, HostForm::Ipv4, "1.2.3.4", 8080, "u", "pass#word" },
        { "fqdn.invalid.:80", std::nullopt, HostForm::Name, "fqdn.invalid", 80, "", "" },
        { "1.2.3.4:65535", std::nullopt, HostForm::Ipv4, "1.2.3.4", 65535, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const LineParse parse = ParseProxyLine(c.line);
        ASSERT_EQ(parse.status, Status::Proxy) << parse.reason;
        EXPECT_EQ(parse.address.kind, c.kind);
        EXPECT_EQ(parse.address.form, c.form);
        EXPECT_EQ(parse.address.host, c.host);
        EXPECT_EQ(parse.address.port, c.port);
        EXPECT_EQ(parse.address.user, c.user);
        EXPECT_EQ(parse.address.password, c.password);
    }
}

TEST(ProxyLine, SkipsBlanksAndComments)
{
    for (const char* line : { "", "   \t", "# a comment", "  #1.2.3.4:80", "\t# x" })
        EXPECT_EQ(ParseProxyLine(line).status, Status::Blank) << line;
}

TEST(ProxyLine, RefusesWithTheReasonAndNeverTheSecret)
{
    const std::string over(256, 'u');
    const struct
    {
        std::string line;
        std::string reason;
    } cases[] = {
        { "socks6://1.2.3.4:1080", "unknown scheme socks6" },
        { "https://1.2.3.4:443", "https proxies (TLS to the proxy) are not supported yet" },
        { "1.2.3.4:70000", "port 70000 out of range" },
        { "1.2.3.4:0", "port 0 out of range" },
        { "1.2.3.4:" + std::string(30, '9'), "port " + std::string(24, '9') + "... out of range" },
        { "1.2.3.4:80x", "port 80x is not a number" },
        { "socks5://1.2.3.4:80x:user:secret", "port 80x is not a number" },
        { "1.2.3.4", "no port" },
        { "1.2.3.4:", "no port" },
        { "socks5://", "no host" },
        { ":80", "no host" },
        { "1.2.3:80", "bad IPv4 address 1.2.3" },
        { "256.1.1.1:80", "bad IPv4 address 256.1.1.1" },
        { "bad_-.invalid:80", "bad host name bad_-.invalid" },
        { "-x.invalid:80", "bad host name -x.invalid" },
        { "[::1:80", "no closing ] after the IPv6 address" },
        { "[1.2.3.4]:80", "bad IPv6 address 1.2.3.4" },
        { "[::1]80", "no : between the address and the port" },
        { "2001:db8::1:8080", "an IPv6 address goes in brackets: [address]:port" },
        { "::1:8080", "an IPv6 address goes in brackets: [address]:port" },
        { "socks5://fe80::1", "an IPv6 address goes in brackets: [address]:port" },
        { "socks5://u:my secret@1.2.3.4:80", "a space inside the address or credentials" },
        { "http://u:secret@proxy name.invalid:80", "a space inside the address or credentials" },
        { "1.2.3.4:80:u:my secret", "a space inside the address or credentials" },
        { "[::1]:80:u:my secret", "a space inside the address or credentials" },
        { "1.2.3.4:80:user:", "empty password" },
        { "1.2.3.4:80:user", "empty password" },
        { "http://secret@1.2.3.4:80", "empty password" },
        { "http://:secret@1.2.3.4:80", "empty user name" },
        { "1.2.3.4:80:" + over + ":secret", "user name over 255 bytes" },
        { "1.2.3.4:80:u:" + over, "password over 255 bytes" },
        { "http://u:%zzsecret@1.2.3.4:80", "a broken %-escape in the credentials" },
        { "1.2.3.4 80 90", "more than a host and a port" },
        { std::string(1025, '1'), "line over 1024 bytes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        const LineParse parse = ParseProxyLine(c.line);
        ASSERT_EQ(parse.status, Status::Refused);
        EXPECT_EQ(parse.reason, c.reason);
        EXPECT_EQ(parse.reason.find("secret"), std::string::npos);
    }
}

TEST(Ipv6, ReadsTheTextFormsOfRfc4291)
{
    const auto loop = ParseIpv6("::1");
    ASSERT_TRUE(loop);
    EXPECT_EQ((*loop)[15], 1);
    const auto mapped = ParseIpv6("::ffff:1.2.3.4");
    ASSERT_TRUE(mapped);
    EXPECT_EQ((*mapped)[10], 0xff);
    EXPECT_EQ((*mapped)[12], 1);
    EXPECT_EQ((*mapped)[15], 4);
    const auto full = ParseIpv6("2001:db8:0:0:1:0:0:1");
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)[0], 0x20);
    EXPECT_EQ((*full)[1], 0x01);
    EXPECT_EQ(*ParseIpv6("2001:db8::1:0:0:1"), *full);
    EXPECT_TRUE(ParseIpv6("::"));
    EXPECT_TRUE(ParseIpv6("1::"));
    for (const char* bad : { "", ":", ":::", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", "::g",
             "1:2:3:4:5:6:7:8::", "::1.2.3", "1.2.3.4", ":1::", "1:" })
        EXPECT_FALSE(ParseIpv6(bad)) << bad;
}

TEST(ListText, TakesByteOrderMarksAndUtf16)
{
    EXPECT_EQ(*DecodeListText("\xEF\xBB\xBF" "1.2.3.4:80\n"), "1.2.3.4:80\n");
    EXPECT_EQ(*DecodeListText("1.2.3.4:80"), "1.2.3.4:80");
    EXPECT_EQ(*DecodeListText("\xFF\xFE" "1\0:\0\n\0"s), "1:\n");
    EXPECT_EQ(*DecodeListText("\xFE\xFF" "\0" "1\0:\0\n"s), "1:\n");
    // U+4E2D and U+1F600 (a surrogate pair), and a lone surrogate.
    EXPECT_EQ(*DecodeListText("\xFF\xFE\x2D\x4E\x3D\xD8\x00\xDE\x00\xD8"s), "\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_FALSE(DecodeListText("\xFF\xFE" "1"s));
}

TEST(DisplayAddress, NamesTheUserNeverThePassword)
{
    ProxyAddress address;
    address.host = "::1";
    address.port = 1080;
    address.user = "a@b";
    address.password = "secret";
    EXPECT_EQ(DisplayAddress(ProxyKind::Socks5, address), "socks5://a%40b@[::1]:1080");
    address.user.clear();
    address.host = "1.2.3.4";
    EXPECT_EQ(DisplayAddress(ProxyKind::Http, address), "http://1.2.3.4:1080");
}

} // namespace
} // namespace proxy
