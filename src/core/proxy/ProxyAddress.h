// A proxy as a user's list names it: kind, host (address or name), port and credentials, read
// from one line in any of the forms lists are kept in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "proxy/ProxyKind.h"

namespace proxy {

// A host name is at most this long (RFC 1035), a list line at most kMaxLineBytes.
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLineBytes = 1024;

enum class HostForm { Ipv4, Ipv6, Name };

struct ProxyAddress
{
    std::optional<ProxyKind> kind; // the line's scheme; nothing when it named none
    HostForm form = HostForm::Ipv4;
    std::string host; // dotted IPv4, IPv6 without brackets, or a name in lower case
    std::uint16_t port = 0;
    std::string user; // empty without credentials
    std::string password; // a secret: never in a message, a row or a log
};

// The 16 bytes of an IPv6 literal without brackets (RFC 4291 text forms, an IPv4 tail included),
// or nothing.
std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view text);

// host's form, or nothing when it is no IPv4 or IPv6 literal (no brackets) and no valid name.
std::optional<HostForm> ClassifyHost(std::string_view host);

struct LineParse
{
    enum class Status { Proxy, Blank, Refused } status = Status::Blank;
    ProxyAddress address; // Proxy only
    std::string reason; // Refused only: ASCII words that never quote credentials
};

// One line of a list, without its line end. Read forms, with spaces and tabs around ignored and
// a '#' at the start, or after a space or tab, starting a comment:
//   scheme://[user:pass@]host:port[/]  scheme socks4, socks4a, socks5, socks5h (as socks5), http
//   [user:pass@]host:port    host:port:user:pass    host port    host<TAB>port
//   (a scheme may come before host:port:user:pass too)
// host is a dotted IPv4 address, [IPv6] or a name. Credentials in a URL may be %-escaped.
// Refused with its reason: https:// ("not supported yet"), another scheme, a bad host, a port
// outside 1..65535, an empty user name or password (a SOCKS4 user id needs none), credentials
// over kMaxCredential bytes, a line over kMaxLineBytes.
LineParse ParseProxyLine(std::string_view line);

// A list's bytes as UTF-8 text: a UTF-8 byte order mark is dropped, UTF-16 LE or BE with its
// mark is converted (unpaired surrogates become U+FFFD); anything else is taken as it is. An
// UTF-16 text of odd length is refused.
common::Result<std::string> DecodeListText(std::string_view bytes);

// Overwrites a secret's bytes (the text of a list, a password) before emptying it, so that they
// do not linger in memory the string gives back.
void WipeSecret(std::string& secret);

// "scheme://[user@]host:port" (IPv6 in brackets): for rows and messages, never the password.
std::string DisplayAddress(ProxyKind kind, const ProxyAddress& address);

} // namespace proxy
