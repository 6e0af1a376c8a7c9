#include "proxy/Socks.h"

#include <gtest/gtest.h>

#include "common/Ipv4.h"
#include "proxy/HttpProxy.h"

namespace proxy {
namespace {

using namespace std::string_literals;

TEST(SocksBuilders, WriteTheBytesOfEachRfc)
{
    const std::uint32_t ip = *common::ParseDotted("127.0.0.5");
    EXPECT_EQ(*BuildSocks4Connect(ip, 8080, "bob"), "\x04\x01\x1f\x90\x7f\x00\x00\x05" "bob\0"s);
    EXPECT_EQ(*BuildSocks4aConnect("localhost", 80, ""), "\x04\x01\x00\x50\x00\x00\x00\x01\0localhost\0"s);
    EXPECT_EQ(*BuildSocks4aConnect("127.0.0.5", 8080, "bob"), *BuildSocks4Connect(ip, 8080, "bob"))
        << "an address needs no name";
    EXPECT_EQ(BuildSocks5Greeting(false), "\x05\x01\x00"s);
    EXPECT_EQ(BuildSocks5Greeting(true), "\x05\x02\x00\x02"s);
    EXPECT_EQ(*BuildSocks5Auth("u", "pw"), "\x01\x01u\x02pw"s);
    EXPECT_EQ(*BuildSocks5Connect("127.0.0.5", 80), "\x05\x01\x00\x01\x7f\x00\x00\x05\x00\x50"s);
    EXPECT_EQ(*BuildSocks5Connect("localhost", 443), "\x05\x01\x00\x03\x09localhost\x01\xbb"s);
    EXPECT_EQ(*BuildSocks5Connect("::1", 1), "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x00\x01"s);
    EXPECT_EQ(BuildHttpConnect("::1", 8080, "", ""), "CONNECT [::1]:8080 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n");
    EXPECT_EQ(BuildHttpConnect("a.invalid", 80, "Aladdin", "open sesame"),
        "CONNECT a.invalid:80 HTTP/1.1\r\nHost: a.invalid:80\r\n"
        "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"); // RFC 7617's own example
    EXPECT_EQ(BasicCredentials("a", "b"), "Basic YTpi");
    EXPECT_EQ(BasicCredentials("ab", "c"), "Basic YWI6Yw==");
}

TEST(SocksBuilders, RefuseWhatTheLengthBytesCannotCarry)
{
    const std::string longest(255, 'x');
    const std::string over(256, 'x');
    EXPECT_TRUE(BuildSocks5Auth(longest, longest));
    EXPECT_FALSE(BuildSocks5Auth(over, "p"));
    EXPECT_FALSE(BuildSocks5Auth("u", over));
    EXPECT_FALSE(BuildSocks5Auth("", "p"));
    EXPECT_FALSE(BuildSocks5Auth("u", ""));
    EXPECT_FALSE(BuildSocks4Connect(0, 1, over));
    EXPECT_FALSE(BuildSocks4Connect(0, 1, "a\0b"s));
    EXPECT_FALSE(BuildSocks4aConnect(over, 1, ""));
    EXPECT_FALSE(BuildSocks5Connect(over, 1));
    EXPECT_FALSE(BuildSocks5Connect("", 1));
}

struct ReplyCase
{
    const char* name;
    ReplyParse (*parse)(std::string_view);
    std::string bytes;
    ParseStatus status;
    std::size_t need; // Done: the bytes taken; NeedMore: at least this many
    TunnelError error;
    int code;
};

// The case by its name, in test lists and failures, not as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

ReplyParse method(std::string_view b)
{
    return ParseSocks5Method(b, false);
}
ReplyParse methodOffered(std::string_view b)
{
    return ParseSocks5Method(b, true);
}
ReplyParse head(std::string_view b)
{
    return ParseHttpHead(b, 64);
}

const ReplyCase kReplies[] = {
    { "socks4 granted", ParseSocks4Reply, "\x00\x5a\x00\x00\x00\x00\x00\x00"s, ParseStatus::Done, 8, TunnelError::None, 90 },
    { "socks4 version 4 echoed", ParseSocks4Reply, "\x04\x5a\x00\x00\x00\x00\x00\x00"s, ParseStatus::Done, 8, TunnelError::None, 90 },
    { "socks4 rejected, cut short", ParseSocks4Reply, "\x00\x5b"s, ParseStatus::NeedMore, 8, TunnelError::Refused, 91 },
    { "socks4 user id turned down", ParseSocks4Reply, "\x00\x5d\0\0\0\0\0\0"s, ParseStatus::Done, 8, TunnelError::WrongPassword, 93 },
    { "socks4 wrong version", ParseSocks4Reply, "\x05\x00"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "socks4 unknown verdict", ParseSocks4Reply, "\x00\x00"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "socks4 nothing yet", ParseSocks4Reply, ""s, ParseStatus::NeedMore, 8, TunnelError::None, -1 },
    { "method none", method, "\x05\x00"s, ParseStatus::Done, 2, TunnelError::None, 0 },
    { "method 0xFF to no-auth alone", method, "\x05\xff"s, ParseStatus::Done, 2, TunnelError::NeedsPassword, 0xFF },
    { "method password not offered", method, "\x05\x02"s, ParseStatus::Done, 2, TunnelError::NeedsPassword, 2 },
    { "method password offered", methodOffered, "\x05\x02"s, ParseStatus::Done, 2, TunnelError::None, 2 },
    { "method 0xFF to what we offered", methodOffered, "\x05\xff"s, ParseStatus::Done, 2, TunnelError::Refused, 0xFF },
    { "method from SOCKS4", method, "\x04\x00"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "method unknown", method, "\x05\x09"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "method half", method, "\x05"s, ParseStatus::NeedMore, 2, TunnelError::None, -1 },
    { "auth ok", ParseSocks5AuthReply, "\x01\x00"s, ParseStatus::Done, 2, TunnelError::None, 0 },
    { "auth turned down", ParseSocks5AuthReply, "\x01\x01"s, ParseStatus::Done, 2, TunnelError::WrongPassword, 1 },
    { "auth wrong version", ParseSocks5AuthReply, "\x02\x00"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "reply ipv4", ParseSocks5Reply, "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50"s, ParseStatus::Done, 10, TunnelError::None, 0 },
    { "reply ipv6", ParseSocks5Reply, "\x05\x00\x00\x04"s + std::string(18, '\0'), ParseStatus::Done, 22, TunnelError::None, 0 },
    { "reply name", ParseSocks5Reply, "\x05\x00\x00\x03\x03" "abc\x00\x50"s, ParseStatus::Done, 10, TunnelError::None, 0 },
    { "reply longer than it says", ParseSocks5Reply, "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50tunnel"s, ParseStatus::Done, 10, TunnelError::None, 0 },
    { "reply name announced 255", ParseSocks5Reply, "\x05\x00\x00\x03\xff"s, ParseStatus::NeedMore, 261, TunnelError::None, 0 },
    { "reply cut in the address", ParseSocks5Reply, "\x05\x00\x00\x01\x7f"s, ParseStatus::NeedMore, 10, TunnelError::None, 0 },
    { "reply rules", ParseSocks5Reply, "\x05\x02"s, ParseStatus::NeedMore, 5, TunnelError::Refused, 2 },
    { "reply host unreachable", ParseSocks5Reply, "\x05\x04\x00\x01\0\0\0\0\0\0"s, ParseStatus::Done, 10, TunnelError::HostUnreachable, 4 },
    { "reply network unreachable", ParseSocks5Reply, "\x05\x03\x00\x01\0\0\0\0\0\0"s, ParseStatus::Done, 10, TunnelError::HostUnreachable, 3 },
    { "reply connection refused", ParseSocks5Reply, "\x05\x05\x00\x01\0\0\0\0\0\0"s, ParseStatus::Done, 10, TunnelError::Refused, 5 },
    { "reply unknown code", ParseSocks5Reply, "\x05\x42"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "reply unknown address type", ParseSocks5Reply, "\x05\x00\x00\x07"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "reply wrong version", ParseSocks5Reply, "\x04\x5a"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "reply HTTP", ParseSocks5Reply, "HTTP/1.1 400"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "head 200", head, "HTTP/1.1 200 Connection established\r\n\r\nearly"s, ParseStatus::Done, 39, TunnelError::None, 200 },
    { "head 1.0 with headers", head, "HTTP/1.0 407 Auth\r\nA: b\r\n\r\n"s, ParseStatus::Done, 27, TunnelError::None, 407 },
    { "head bare LF", head, "HTTP/1.1 200 OK\n\n"s, ParseStatus::Done, 17, TunnelError::None, 200 },
    { "head partial", head, "HTTP/1.1 200 OK\r\n"s, ParseStatus::NeedMore, 18, TunnelError::None, 200 },
    { "head partial status", head, "HTTP/1."s, ParseStatus::NeedMore, 12, TunnelError::None, -1 },
    { "head no status line", head, "<html>"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "head SOCKS bytes", head, "\x05\x00"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "head bad status", head, "HTTP/1.1 2x0 OK\r\n\r\n"s, ParseStatus::Bad, 0, TunnelError::BadReply, -1 },
    { "head huge", head, "HTTP/1.1 200 OK\r\nX: "s + std::string(80, 'a'), ParseStatus::Bad, 0, TunnelError::BadReply, 200 },
};

class Replies : public ::testing::TestWithParam<ReplyCase>
{
};

TEST_P(Replies, ParseAsTheProtocolSays)
{
    const ReplyCase& c = GetParam();
    const ReplyParse parse = c.parse(c.bytes);
    EXPECT_EQ(parse.status, c.status);
    if (c.status != ParseStatus::Bad) {
        if (c.status == ParseStatus::Done) {
            EXPECT_EQ(parse.need, c.need);
        } else {
            EXPECT_GE(parse.need, c.need);
        }
        EXPECT_GT(parse.need, c.status == ParseStatus::NeedMore ? c.bytes.size() : 0u) << "asks for what it has";
        EXPECT_EQ(parse.code, c.code);
    }
    EXPECT_EQ(parse.error, c.error);
    // Every prefix of a good message is a correct start, never Bad.
    if (c.status == ParseStatus::Done) {
        for (std::size_t n = 0; n < parse.need; ++n) {
            EXPECT_EQ(c.parse(std::string_view(c.bytes).substr(0, n)).status, ParseStatus::NeedMore) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Proxy, Replies, ::testing::ValuesIn(kReplies),
    [](const ::testing::TestParamInfo<ReplyCase>& param) {
        std::string name = param.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ConnectVerdict, TellsAProxyThatSaysNoFromAWebServer)
{
    EXPECT_EQ(ConnectVerdict(200, false), TunnelError::None);
    EXPECT_EQ(ConnectVerdict(407, false), TunnelError::NeedsPassword);
    EXPECT_EQ(ConnectVerdict(407, true), TunnelError::WrongPassword);
    EXPECT_EQ(ConnectVerdict(401, true), TunnelError::WrongPassword); // tinyproxy's BasicAuth
    EXPECT_EQ(ConnectVerdict(403, false), TunnelError::Refused);
    EXPECT_EQ(ConnectVerdict(500, false), TunnelError::HostUnreachable); // tinyproxy's "Unable to connect"
    EXPECT_EQ(ConnectVerdict(503, false), TunnelError::HostUnreachable); // squid's ERR_CONNECT_FAIL
    EXPECT_EQ(ConnectVerdict(501, false), TunnelError::BadReply);
    EXPECT_EQ(ConnectVerdict(404, false), TunnelError::BadReply);
    EXPECT_EQ(ConnectVerdict(400, false), TunnelError::BadReply);
    EXPECT_EQ(TunnelErrorWords(TunnelError::Refused, ProxyKind::Socks5, kSocks5NotAllowed), "refused by the proxy's rules");
    EXPECT_EQ(TunnelErrorWords(TunnelError::Refused, ProxyKind::Socks5, kSocks5ConnectionRefused), "target refused the proxy");
    EXPECT_EQ(TunnelErrorWords(TunnelError::WrongPassword, ProxyKind::Http, 407), "wrong password");
}

} // namespace
} // namespace proxy
