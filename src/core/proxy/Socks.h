// SOCKS4, SOCKS4a and SOCKS5 messages: builders for what a client sends and parsers for what a
// proxy answers. Pure functions over bytes, so fuzzers and tables feed them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/ProxyKind.h"

namespace proxy {

// RFC 1929 and the SOCKS4 user id carry a length byte: longer credentials cannot be sent.
constexpr std::size_t kMaxCredential = 255;
constexpr std::size_t kMaxSocksName = 255;

// SOCKS5 reply bytes (RFC 1928 section 6) the words tell apart.
constexpr int kSocks5GeneralFailure = 0x01;
constexpr int kSocks5NotAllowed = 0x02;
constexpr int kSocks5ConnectionRefused = 0x05;
constexpr int kSocks5NoAcceptableMethod = 0xFF;

enum class ParseStatus {
    NeedMore, // what arrived is a correct start; at least `need` bytes make the message
    Done, // the message is whole and took `need` bytes
    Bad, // not this protocol
};

struct ReplyParse
{
    ParseStatus status = ParseStatus::NeedMore;
    std::size_t need = 0;
    // Done: None when the proxy granted the step, else why not. Set with NeedMore too once the
    // verdict byte has come, so a proxy that says no and closes before the rest is still heard.
    TunnelError error = TunnelError::None;
    int code = -1; // the verdict byte (SOCKS) or the status (HTTP) once seen
};

// SOCKS4 CONNECT to ip (network order):port; user goes in the user id field. Nothing when user is
// longer than kMaxCredential or holds a zero byte.
std::optional<std::string> BuildSocks4Connect(std::uint32_t ip, std::uint16_t port, std::string_view user);
// SOCKS4a: the name after the user id, behind the address 0.0.0.1. An IPv4 literal goes as SOCKS4.
std::optional<std::string> BuildSocks4aConnect(std::string_view host, std::uint16_t port, std::string_view user);
// Eight bytes: version 0 (4 is taken too), then 90 granted, 91/92 refused, 93 user id turned down.
ReplyParse ParseSocks4Reply(std::string_view bytes);

// The greeting: "no authentication", and user/password as well when offerPassword.
std::string BuildSocks5Greeting(bool offerPassword);
// The method choice, two bytes. NeedsPassword when it asks for one we did not offer (or answers
// 0xFF to "no authentication" alone); Refused (code 0xFF) when it takes none of what we offered.
ReplyParse ParseSocks5Method(std::string_view bytes, bool offeredPassword);
// RFC 1929: nothing when user or password is empty or longer than kMaxCredential.
std::optional<std::string> BuildSocks5Auth(std::string_view user, std::string_view password);
// Two bytes; status 0 is success, anything else WrongPassword.
ReplyParse ParseSocks5AuthReply(std::string_view bytes);
// CONNECT to host:port: a dotted IPv4 or bracketless IPv6 literal goes as an address, anything
// else as a name (the proxy resolves it). Nothing for an empty name or one over kMaxSocksName.
std::optional<std::string> BuildSocks5Connect(std::string_view host, std::uint16_t port);
// VER REP RSV ATYP BND.ADDR BND.PORT; its length follows from ATYP.
ReplyParse ParseSocks5Reply(std::string_view bytes);

} // namespace proxy
