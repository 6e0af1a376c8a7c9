// IPv4 address helpers: the socket layer's start and stop, name resolution, the two byte orders and
// dotted text.
//
// A network order value holds the octets in written order in its memory bytes (the feed's and the
// platform's form, `ip`); a host-order number has the first octet most significant (the location
// database's form, `ipKey`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class SocketLayer;
}

namespace net {

// What ResolveAddress answers for a text that names no address (also the value of 255.255.255.255).
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

constexpr std::size_t kDottedTextSize = 128;

// Starts the socket layer once; further calls while it runs do nothing. True when it runs.
// A failed start leaves it stopped, so a later call tries again. Thread-safe.
bool StartSockets();

// Stops the socket layer when StartSockets started it; otherwise does nothing. Thread-safe.
void StopSockets();

// True between a successful StartSockets and the next StopSockets.
bool socketsStarted();

// The text as inet_addr reads it: one to four parts split by dots, each a C number (0x hex,
// leading 0 octal, else decimal); the last part fills the remaining bytes; the text may end in a
// blank followed by anything. Nothing when the text is not such an address. Network order.
std::optional<std::uint32_t> ParseInetAddress(std::string_view text);

// A dotted address (ParseInetAddress) or else the first IPv4 address of a host name, in network
// order; kNoAddress when neither. Text after a NUL is ignored; an empty text or one longer than a
// host name can be resolves to nothing. Blocks on the resolver. Thread-safe.
std::uint32_t ResolveAddress(std::string_view text);

// The value with its four bytes reversed: converts between the two orders on little-endian
// machines, both ways.
constexpr std::uint32_t SwapBytes(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Writes the four bytes of v in memory order as "%d.%d.%d.%d" into dottedText, the calling
// thread's own buffer, and returns it. Every call on a thread overwrites that thread's buffer: copy
// the text before the next call. Thread-safe.
const char* DottedQuad(std::uint32_t v);

// The dotted text of this host's last IPv4 address as the resolver lists them for its host name,
// or an empty text. Blocks on the resolver. Thread-safe.
std::string LocalAddress();

// Test hook: makes the address helpers use layer (nullptr: the system's). Returns the one in use
// before. Not thread-safe; call it while nothing else uses the helpers.
platform::SocketLayer* SetSocketLayer(platform::SocketLayer* layer);

} // namespace net
