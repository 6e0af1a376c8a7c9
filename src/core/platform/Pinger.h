// ICMP echo behind the platform layer: one request, one matching reply or a timeout.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "common/Result.h"

namespace platform {

struct EchoReply
{
    int bytes = 0; // data bytes the reply carried back; 0 when nothing came within the timeout
    std::uint8_t ttl = 0; // the reply's time to live; 0 with no reply
    int roundTripMs = 0; // request sent to reply received, steady clock, whole milliseconds
};

// What went wrong with an echo, as the kind of its error.
enum class PingTrouble : std::int32_t {
    None = 0,
    NoSocket = 1, // no ICMP socket could be opened (rights, or the system's setting)
    SendFailed = 2, // the request could not go out (no route, network down)
    ReceiveFailed = 3, // the socket failed while the reply was awaited
};

class Pinger
{
public:
    virtual ~Pinger() = default;

    // Sends one echo request to ip (network order) and waits up to timeoutMs for the reply to that
    // very request; other ICMP traffic is skipped. A timeout is a reply of 0 bytes, not an error.
    // Once stop is requested the wait ends within about 100 ms with a reply of 0 bytes (on Windows
    // a stop is seen only before the request is sent), so a window that closes need not wait it out.
    // Fails with IoError when no ICMP socket can be opened (the message says what is missing) or
    // the socket fails while sending or receiving; the error's kind is a PingTrouble. Not
    // thread-safe.
    virtual common::Result<EchoReply> echo(std::uint32_t ip, int timeoutMs, std::stop_token stop) = 0;
};

// Which ICMP socket a pinger may use.
enum class IcmpSocketKind {
    Any, // an unprivileged datagram socket, else a raw one
    Datagram, // only the datagram socket (the group must be in net.ipv4.ping_group_range on Linux)
    Raw, // only the raw socket (root or CAP_NET_RAW)
};

// The platform's pinger. Never fails; the socket is opened at the first echo, which reports a
// socket that cannot be opened (and tries again at the next).
std::unique_ptr<Pinger> MakePinger(IcmpSocketKind kind = IcmpSocketKind::Any);

} // namespace platform
