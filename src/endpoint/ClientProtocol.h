// The endpoint's side of SOCKS5 (RFC 1928, RFC 1929) and of HTTP proxying (RFC 9110 CONNECT and
// absolute-form requests): pure parsers over the bytes that have arrived, and the replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace endpoint {

// What a client speaks, told apart by its first byte.
enum class ClientProtocol {
    Socks5, // 0x05
    Http, // an upper-case letter: the first of a method's name
    Unknown, // anything else (SOCKS4's 0x04 among it)
};
ClientProtocol DetectProtocol(std::uint8_t first);

enum class ParseState {
    NeedMore, // a prefix of a valid message; read more and call again with all of it
    Done, // message filled; consumed says how many bytes it took
    Error, // error says why; nothing more is to be read
};

enum class ParseError {
    None,
    BadVersion, // not the protocol's version byte
    NoMethods, // a SOCKS5 greeting that offers no method
    BadCommand, // a SOCKS5 command other than CONNECT (reply 0x07)
    BadAddressType, // a SOCKS5 address type other than 1, 3, 4 (reply 0x08)
    BadName, // an empty host name, or one with bytes a name cannot hold
    BadPort, // port 0, or not a number 1..65535
    HeaderTooLarge, // an HTTP header past kMaxHttpHeader (431)
    Malformed, // anything else that breaks the grammar (400)
    Unsupported, // a well-formed request we do not proxy: an https:// or other scheme (400)
};

// The longest request header an HTTP client may send; past it the answer is 431.
constexpr std::size_t kMaxHttpHeader = 16 * 1024;
// A host name as DNS allows it, without a trailing dot.
constexpr std::size_t kMaxHostName = 253;

// SOCKS5 method numbers.
constexpr std::uint8_t kMethodNoAuth = 0x00;
constexpr std::uint8_t kMethodUserPass = 0x02;
constexpr std::uint8_t kMethodNone = 0xFF;

// SOCKS5 reply codes.
enum class Socks5Code : std::uint8_t {
    Succeeded = 0x00,
    GeneralFailure = 0x01,
    NotAllowed = 0x02,
    NetworkUnreachable = 0x03,
    HostUnreachable = 0x04,
    ConnectionRefused = 0x05,
    TtlExpired = 0x06,
    CommandNotSupported = 0x07,
    AddressTypeNotSupported = 0x08,
};

struct Socks5Greeting
{
    bool noAuth = false; // offers method 0x00
    bool userPass = false; // offers method 0x02
};

struct Credentials
{
    std::string user;
    std::string password;
};

// Where a client wants to go. host is a dotted IPv4 address, an IPv6 address without brackets, or
// a name, as the client gave it.
struct Target
{
    std::string host;
    std::uint16_t port = 0;
};

template <typename T>
struct Parsed
{
    ParseState state = ParseState::NeedMore;
    ParseError error = ParseError::None;
    std::size_t consumed = 0;
    T message {};
};

// VER NMETHODS METHODS. 255 methods is a valid greeting.
Parsed<Socks5Greeting> ParseSocks5Greeting(std::string_view bytes);
// RFC 1929: VER(1) ULEN UNAME PLEN PASSWD.
Parsed<Credentials> ParseSocks5Auth(std::string_view bytes);
// VER CMD RSV ATYP DST.ADDR DST.PORT; CONNECT only.
Parsed<Target> ParseSocks5Request(std::string_view bytes);

// The reply code a request error calls for, GeneralFailure for the others.
Socks5Code ReplyForError(ParseError error);

// The method chosen and the reply to a greeting.
std::string Socks5MethodReply(std::uint8_t method);
// RFC 1929's status reply: 0 success.
std::string Socks5AuthReply(bool ok);
// A reply with bound address 0.0.0.0:0: the client needs none.
std::string Socks5Reply(Socks5Code code);

// What an HTTP client asked of us.
enum class HttpRequestKind {
    Connect, // CONNECT host:port: a tunnel
    Forward, // an absolute-form http:// request: forwarded as origin-form
    Local, // an origin-form request ("/status"): not a proxy request, ours to answer
};

struct HttpRequest
{
    HttpRequestKind kind = HttpRequestKind::Local;
    std::string method;
    Target target; // Connect and Forward
    std::string path; // Local: as sent; Forward: origin-form path and query
    // Proxy-Authorization: Basic (Authorization for a Local request), when present and well-formed.
    std::optional<Credentials> credentials;
    bool badCredentials = false; // a Proxy-Authorization we cannot read
    // Forward: the head to send to the origin (origin-form request line, the headers without
    // Proxy-* and hop-by-hop ones, "Connection: close"), ending in CR LF CR LF.
    std::string forwardHead;
};

// Parses a request head: the request line and headers up to the blank line (CR LF or LF line
// ends). consumed is the head's length; what follows is the request's body or the tunnel's bytes.
Parsed<HttpRequest> ParseHttpRequest(std::string_view bytes);

// A complete answer with a short text body and "Connection: close". status is e.g. 502.
std::string HttpAnswer(int status, std::string_view body = {}, std::string_view extraHeaders = {},
    std::string_view contentType = "text/plain");

// Standard Base64 (RFC 4648) with padding; nothing for anything else.
std::optional<std::string> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);

// A host name or address text we are willing to pass on: 1..kMaxHostName bytes of letters,
// digits, '-', '.', '_' (or an IPv6 text's hex digits and ':').
bool IsValidHost(std::string_view host);

// "host:port" with brackets around an IPv6 address.
std::string FormatTarget(const Target& target);

// Constant-time comparison, for passwords.
bool SameSecret(std::string_view a, std::string_view b);

} // namespace endpoint
