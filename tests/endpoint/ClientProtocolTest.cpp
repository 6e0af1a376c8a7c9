#include "endpoint/ClientProtocol.h"

#include <gtest/gtest.h>

#include <string>

using namespace endpoint;
using namespace std::string_literals;

namespace {

std::string socksName(const std::string& name, std::uint16_t port = 80)
{
    return "\x05\x01\x00\x03"s + static_cast<char>(name.size()) + name + static_cast<char>(port >> 8)
        + static_cast<char>(port & 0xFF);
}

} // namespace

TEST(ClientProtocolTest, FirstByteTellsTheProtocol)
{
    EXPECT_EQ(DetectProtocol(0x05), ClientProtocol::Socks5);
    EXPECT_EQ(DetectProtocol('C'), ClientProtocol::Http);
    EXPECT_EQ(DetectProtocol('G'), ClientProtocol::Http);
    EXPECT_EQ(DetectProtocol(0x04), ClientProtocol::Unknown); // SOCKS4 is not spoken here
    EXPECT_EQ(DetectProtocol('g'), ClientProtocol::Unknown);
    EXPECT_EQ(DetectProtocol(0x16), ClientProtocol::Unknown); // a TLS handshake
}

TEST(ClientProtocolTest, GreetingsWholeCutAndBroken)
{
    std::string all255 = "\x05\xff"s;
    for (int i = 0; i < 255; ++i)
        all255 += static_cast<char>(i == 254 ? 0x02 : 0x80 + i % 100);
    struct Case
    {
        const char* name;
        std::string bytes;
        ParseState state;
        ParseError error;
        bool noAuth, userPass;
        std::size_t consumed;
    } cases[] = {
        { "no auth", "\x05\x01\x00"s, ParseState::Done, ParseError::None, true, false, 3 },
        { "both, with a request behind", "\x05\x02\x02\x00\x05\x01"s, ParseState::Done, ParseError::None, true, true, 4 },
        { "255 methods", all255, ParseState::Done, ParseError::None, false, true, 257 },
        { "empty", ""s, ParseState::NeedMore, ParseError::None, false, false, 0 },
        { "count missing", "\x05"s, ParseState::NeedMore, ParseError::None, false, false, 0 },
        { "methods cut", "\x05\x03\x00\x01"s, ParseState::NeedMore, ParseError::None, false, false, 0 },
        { "no methods", "\x05\x00"s, ParseState::Error, ParseError::NoMethods, false, false, 0 },
        { "SOCKS4", "\x04\x01\x00\x50"s, ParseState::Error, ParseError::BadVersion, false, false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseSocks5Greeting(c.bytes);
        EXPECT_EQ(parsed.state, c.state);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.consumed, c.consumed);
        EXPECT_EQ(parsed.message.noAuth, c.noAuth);
        EXPECT_EQ(parsed.message.userPass, c.userPass);
    }
}

TEST(ClientProtocolTest, UserPasswordExchange)
{
    auto ok = ParseSocks5Auth("\x01\x05" "alice" "\x03" "pw!" "\x05"s);
    ASSERT_EQ(ok.state, ParseState::Done);
    EXPECT_EQ(ok.consumed, 11u);
    EXPECT_EQ(ok.message.user, "alice");
    EXPECT_EQ(ok.message.password, "pw!");
    EXPECT_EQ(ParseSocks5Auth("\x01\x01u\x00"s).message.password, ""); // an empty password is taken
    EXPECT_EQ(ParseSocks5Auth("\x01\x05" "ali"s).state, ParseState::NeedMore);
    EXPECT_EQ(ParseSocks5Auth("\x01\x01u\x04pw"s).state, ParseState::NeedMore);
    EXPECT_EQ(ParseSocks5Auth("\x05\x01u\x01p"s).error, ParseError::BadVersion);
    EXPECT_EQ(ParseSocks5Auth("\x01\x00\x01p"s).error, ParseError::Malformed);
    EXPECT_EQ(Socks5AuthReply(true), "\x01\x00"s);
    EXPECT_EQ(Socks5AuthReply(false), "\x01\x01"s);
}

TEST(ClientProtocolTest, Requests)
{
    const std::string v6 = "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x01\xbb"s;
    const std::string v6Full = "\x05\x01\x00\x04\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x02\x00\x50"s;
    struct Case
    {
        const char* name;
        std::string bytes;
        ParseState state;
        ParseError error;
        std::string host;
        std::uint16_t port;
    } cases[] = {
        { "IPv4", "\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90"s, ParseState::Done, ParseError::None, "127.0.0.1", 8080 },
        { "name", socksName("example.invalid"), ParseState::Done, ParseError::None, "example.invalid", 80 },
        { "name with a final dot", socksName("a.invalid."), ParseState::Done, ParseError::None, "a.invalid", 80 },
        { "IPv6 ::1", v6, ParseState::Done, ParseError::None, "::1", 443 },
        { "IPv6 2001:db8::1:0:0:2", v6Full, ParseState::Done, ParseError::None, "2001:db8::1:0:0:2", 80 },
        { "cut in the address", "\x05\x01\x00\x01\x7f\x00"s, ParseState::NeedMore, ParseError::None, "", 0 },
        { "cut in the name", socksName("abcdef").substr(0, 8), ParseState::NeedMore, ParseError::None, "", 0 },
        { "BIND", "\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50"s, ParseState::Error, ParseError::BadCommand, "", 0 },
        { "UDP ASSOCIATE", "\x05\x03\x00\x01\x7f\x00\x00\x01\x00\x50"s, ParseState::Error, ParseError::BadCommand, "", 0 },
        { "address type 2", "\x05\x01\x00\x02\x7f\x00\x00\x01\x00\x50"s, ParseState::Error, ParseError::BadAddressType, "", 0 },
        { "empty name", "\x05\x01\x00\x03\x00\x00\x50"s, ParseState::Error, ParseError::BadName, "", 0 },
        { "name with a NUL", socksName("a\0b.invalid"s), ParseState::Error, ParseError::BadName, "", 0 },
        { "name of 255 bytes", socksName(std::string(255, 'a')), ParseState::Error, ParseError::BadName, "", 0 },
        { "port 0", "\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x00"s, ParseState::Error, ParseError::BadPort, "", 0 },
        { "version 4", "\x04\x01\x00\x50\x7f\x00\x00\x01\x00"s, ParseState::Error, ParseError::BadVersion, "", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseSocks5Request(c.bytes);
        EXPECT_EQ(parsed.state, c.state);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.message.host, c.host);
        EXPECT_EQ(parsed.message.port, c.port);
        if (c.state == ParseState::Done) {
            EXPECT_EQ(parsed.consumed, c.bytes.size());
        }
    }
    EXPECT_EQ(ReplyForError(ParseError::BadCommand), Socks5Code::CommandNotSupported);
    EXPECT_EQ(ReplyForError(ParseError::BadAddressType), Socks5Code::AddressTypeNotSupported);
    EXPECT_EQ(Socks5Reply(Socks5Code::ConnectionRefused), "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s);
}

TEST(ClientProtocolTest, HttpConnectAndLocal)
{
    auto connect = ParseHttpRequest("CONNECT a.invalid:443 HTTP/1.1\r\nHost: a.invalid:443\r\n\r\n\x16\x03");
    ASSERT_EQ(connect.state, ParseState::Done);
    EXPECT_EQ(connect.message.kind, HttpRequestKind::Connect);
    EXPECT_EQ(connect.message.target.host, "a.invalid");
    EXPECT_EQ(connect.message.target.port, 443);
    EXPECT_EQ(connect.consumed, 55u); // the tunnel's first bytes stay behind

    auto v6 = ParseHttpRequest("CONNECT [::1]:8443 HTTP/1.1\n\n");
    ASSERT_EQ(v6.state, ParseState::Done);
    EXPECT_EQ(v6.message.target.host, "::1");
    EXPECT_EQ(v6.message.target.port, 8443);

    auto local = ParseHttpRequest("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(local.state, ParseState::Done);
    EXPECT_EQ(local.message.kind, HttpRequestKind::Local);
    EXPECT_EQ(local.message.path, "/status");
}

TEST(ClientProtocolTest, AbsoluteFormIsRewrittenForTheOrigin)
{
    const auto parsed = ParseHttpRequest("GET http://Web.invalid:8080/a/b?c=d#frag HTTP/1.1\r\n"
                                         "Host: elsewhere.invalid\r\n"
                                         "User-Agent: t\r\n"
                                         "Proxy-Connection: keep-alive\r\n"
                                         "Connection: keep-alive\r\n"
                                         "Proxy-Authorization: Basic " + EncodeBase64("bob-session-s1:secret") + "\r\n"
                                         "Accept: */*\r\n\r\nBODY");
    ASSERT_EQ(parsed.state, ParseState::Done);
    const auto& r = parsed.message;
    EXPECT_EQ(r.kind, HttpRequestKind::Forward);
    EXPECT_EQ(r.target.host, "Web.invalid");
    EXPECT_EQ(r.target.port, 8080);
    EXPECT_EQ(r.forwardHead, "GET /a/b?c=d HTTP/1.1\r\nHost: Web.invalid:8080\r\nUser-Agent: t\r\nAccept: */*\r\n"
                             "Connection: close\r\n\r\n");
    ASSERT_TRUE(r.credentials);
    EXPECT_EQ(r.credentials->user, "bob-session-s1");
    EXPECT_EQ(r.credentials->password, "secret");

    const auto bare = ParseHttpRequest("GET http://a.invalid HTTP/1.0\r\n\r\n");
    ASSERT_EQ(bare.state, ParseState::Done);
    EXPECT_EQ(bare.message.forwardHead, "GET / HTTP/1.0\r\nHost: a.invalid\r\nConnection: close\r\n\r\n");
}

TEST(ClientProtocolTest, BadHttpRequests)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        ParseState state;
        ParseError error;
    } cases[] = {
        { "head not ended", "GET http://a.invalid/ HTTP/1.1\r\nHost: a", ParseState::NeedMore, ParseError::None },
        { "huge header", "GET http://a.invalid/ HTTP/1.1\r\nX: " + std::string(kMaxHttpHeader, 'x'), ParseState::Error,
            ParseError::HeaderTooLarge },
        { "empty request line", "\r\n\r\n", ParseState::Error, ParseError::Malformed },
        { "no version", "GET http://a.invalid/\r\n\r\n", ParseState::Error, ParseError::Malformed },
        { "HTTP/2", "GET http://a.invalid/ HTTP/2\r\n\r\n", ParseState::Error, ParseError::Malformed },
        { "https absolute form", "GET https://a.invalid/ HTTP/1.1\r\n\r\n", ParseState::Error, ParseError::Unsupported },
        { "CONNECT without port", "CONNECT a.invalid HTTP/1.1\r\n\r\n", ParseState::Error, ParseError::BadPort },
        { "CONNECT port 70000", "CONNECT a.invalid:70000 HTTP/1.1\r\n\r\n", ParseState::Error, ParseError::BadPort },
        { "name of 300 bytes", "CONNECT " + std::string(300, 'a') + ":80 HTTP/1.1\r\n\r\n", ParseState::Error,
            ParseError::BadName },
        { "IPv6 without brackets", "CONNECT ::1:80 HTTP/1.1\r\n\r\n", ParseState::Error, ParseError::BadName },
        { "user info", "GET http://u:p@a.invalid/ HTTP/1.1\r\n\r\n", ParseState::Error, ParseError::Malformed },
        { "folded header", "GET http://a.invalid/ HTTP/1.1\r\nX: a\r\n b\r\n\r\n", ParseState::Error,
            ParseError::Malformed },
        { "header without colon", "GET http://a.invalid/ HTTP/1.1\r\nX\r\n\r\n", ParseState::Error,
            ParseError::Malformed },
        { "relative target", "GET a.invalid HTTP/1.1\r\n\r\n", ParseState::Error, ParseError::Malformed },
        { "bare CR in a value", "GET http://a.invalid/ HTTP/1.1\r\nX: a\rInjected: b\r\n\r\n", ParseState::Error,
            ParseError::Malformed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseHttpRequest(c.bytes);
        EXPECT_EQ(parsed.state, c.state);
        EXPECT_EQ(parsed.error, c.error);
    }
    const auto badAuth = ParseHttpRequest("CONNECT a.invalid:1 HTTP/1.1\r\nProxy-Authorization: Basic !!!!\r\n\r\n");
    ASSERT_EQ(badAuth.state, ParseState::Done);
    EXPECT_TRUE(badAuth.message.badCredentials);
    EXPECT_FALSE(badAuth.message.credentials);
}

TEST(ClientProtocolTest, Base64)
{
    for (std::string text : { ""s, "a"s, "ab"s, "abc"s, "user:pa:ss"s, "\xff\x00\x80"s }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DecodeBase64(EncodeBase64(text)), text);
    }
    EXPECT_EQ(EncodeBase64("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_FALSE(DecodeBase64("QQ="));
    EXPECT_FALSE(DecodeBase64("Q==="));
    EXPECT_FALSE(DecodeBase64("QQ=A"));
    EXPECT_FALSE(DecodeBase64("QQ==QUFB"));
    EXPECT_FALSE(DecodeBase64("QR==")); // bits under the padding
    EXPECT_TRUE(SameSecret("pw", "pw"));
    EXPECT_FALSE(SameSecret("pw", "pw2"));
    EXPECT_FALSE(SameSecret("", "x"));
}
