// The HTTP proxy's side of things: CONNECT and Basic credentials out, the status line and head of
// an answer in. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/Socks.h"

namespace proxy {

// A proxy's answer head (status line and headers) is cut off here: what is longer is no proxy.
constexpr std::size_t kMaxProxyHead = 16384;

// "host:port", with an IPv6 literal in brackets.
std::string HostPort(std::string_view host, std::uint16_t port);

// "Basic " and base64 of "user:password" (RFC 7617).
std::string BasicCredentials(std::string_view user, std::string_view password);

// An http URL taken apart: the host (IPv6 without brackets, a name in lower case), the port (80
// when none) and the request target (path and query, "/" when none).
struct HttpUrl
{
    std::string host;
    std::uint16_t port = 80;
    std::string target;
};

// Nothing unless url is "http://host[:port][/...]" (scheme in any case) with no user info, no
// fragment, and no space, control byte or byte outside ASCII.
std::optional<HttpUrl> ParseHttpUrl(std::string_view url);

// A GET of url, closing after the answer, with the headers that ask caches for a fresh copy. An
// HTTP proxy's plain GET takes the absolute form (proxied) and Basic credentials when user is
// not empty; through a tunnel or straight to the host it is the origin form.
std::string BuildHttpGet(const HttpUrl& url, bool proxied, std::string_view user, std::string_view password);

// CONNECT host:port HTTP/1.1, its Host, and Proxy-Authorization when user is not empty.
std::string BuildHttpConnect(std::string_view host, std::uint16_t port, std::string_view user, std::string_view password);

// The head of an HTTP answer: Done once the blank line after the headers has come (need = the
// head's length, code = the status); Bad when the bytes do not begin "HTTP/1.x NNN" or the head
// runs past maxHead without ending.
ReplyParse ParseHttpHead(std::string_view bytes, std::size_t maxHead = kMaxProxyHead);

// What a status to CONNECT means: 2xx None, 407 (or 401) NeedsPassword (WrongPassword when we sent
// credentials), 403 Refused, 5xx but 501 HostUnreachable, anything else BadReply (a web server
// that is no proxy).
TunnelError ConnectVerdict(int status, bool sentCredentials);

} // namespace proxy
