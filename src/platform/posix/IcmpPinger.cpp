// Pinger on an ICMP socket: Linux's unprivileged datagram kind, else a raw one.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/Ipv4.h"
#include "platform/Pinger.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::size_t kIcmpHeaderSize = 8;
// The request's data: an 8-byte cookie of this pinger, the 8-byte send time, then a fill pattern.
constexpr std::size_t kPayloadSize = 32;
constexpr std::size_t kPacketSize = kIcmpHeaderSize + kPayloadSize;
// A raw socket hands over the IP header too: up to 60 bytes, then the ICMP message.
constexpr std::size_t kReceiveBufferSize = 60 + 1500;
constexpr std::int64_t kStopSliceMs = 100;

std::int32_t Kind(PingTrouble trouble)
{
    return static_cast<std::int32_t>(trouble);
}

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// RFC 1071: the ones' complement of the ones' complement sum of 16-bit words; an odd last byte is
// padded with zero. Summing a message that holds its checksum gives 0.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += std::uint32_t(data[i]) << 8 | data[i + 1];
    if (size % 2 != 0)
        sum += std::uint32_t(data[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void PutBig16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t GetBig16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Why the datagram socket is refused, for the error text: the group range that leaves us out.
std::string DatagramHint()
{
    std::ifstream file("/proc/sys/net/ipv4/ping_group_range");
    std::string low;
    std::string high;
    if (!(file >> low >> high))
        return "the group is not allowed ICMP datagram sockets";
    return "group " + std::to_string(::getgid()) + " is not within net.ipv4.ping_group_range (\"" + low + " " + high
        + "\")";
}

class IcmpPinger final : public Pinger
{
public:
    explicit IcmpPinger(IcmpSocketKind kind)
        : m_kind(kind)
    {
        std::random_device random;
        m_cookie = (std::uint64_t(random()) << 32) | random();
        m_identifier = static_cast<std::uint16_t>(random());
    }

    ~IcmpPinger() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    IcmpPinger(const IcmpPinger&) = delete;
    IcmpPinger& operator=(const IcmpPinger&) = delete;

    common::Result<EchoReply> echo(std::uint32_t ip, int timeoutMs, std::stop_token stop) override
    {
        if (stop.stop_requested())
            return EchoReply {};
        if (m_fd < 0) {
            auto opened = open();
            if (!opened)
                return opened.error();
        }
        const std::uint16_t sequence = ++m_sequence;
        const auto sentAt = Clock::now();
        std::array<std::uint8_t, kPacketSize> packet = request(sequence, sentAt);

        sockaddr_in peer;
        std::memset(&peer, 0, sizeof peer);
        peer.sin_family = AF_INET;
        // ip already holds the address bytes in network order.
        std::memcpy(&peer.sin_addr, &ip, sizeof ip);
        for (;;) {
            const ssize_t sent = ::sendto(
                m_fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
            if (sent >= 0)
                break;
            if (errno != EINTR)
                return common::MakeError(common::ErrorCode::IoError,
                    "cannot send an ICMP echo request to " + common::FormatDotted(ip) + ": " + ErrnoText(errno),
                    Kind(PingTrouble::SendFailed));
        }
        return awaitReply(
            ip, packet, sentAt, Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0), stop);
    }

private:
    common::Status open()
    {
        std::string refusals;
        if (m_kind != IcmpSocketKind::Raw) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (fd >= 0) {
                // The kernel hands each reply's TTL over as a control message.
                const int on = 1;
                ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
                m_fd = fd;
                m_raw = false;
                return common::Ok {};
            }
            refusals = "a datagram socket was refused (" + ErrnoText(errno) + "; "
                + (errno == EACCES ? DatagramHint() : std::string("not supported here")) + ")";
        }
        if (m_kind != IcmpSocketKind::Datagram) {
            const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (fd >= 0) {
                m_fd = fd;
                m_raw = true;
                return common::Ok {};
            }
            if (!refusals.empty())
                refusals += " and ";
            refusals += "a raw socket was refused (" + ErrnoText(errno) + "; it needs root or CAP_NET_RAW)";
        }
        return common::MakeError(common::ErrorCode::IoError, "cannot open an ICMP socket: " + refusals, Kind(PingTrouble::NoSocket));
    }

    std::array<std::uint8_t, kPacketSize> request(std::uint16_t sequence, Clock::time_point sentAt) const
    {
        std::array<std::uint8_t, kPacketSize> packet {};
        packet[0] = kEchoRequest;
        packet[1] = 0;
        // A datagram socket puts its own identifier (its local port) in place of this one.
        PutBig16(&packet[4], m_identifier);
        PutBig16(&packet[6], sequence);
        const auto stamp = static_cast<std::uint64_t>(sentAt.time_since_epoch().count());
        for (int i = 0; i < 8; ++i) {
            packet[kIcmpHeaderSize + i] = static_cast<std::uint8_t>(m_cookie >> (8 * i));
            packet[kIcmpHeaderSize + 8 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
        }
        for (std::size_t i = kIcmpHeaderSize + 16; i < kPacketSize; ++i)
            packet[i] = static_cast<std::uint8_t>(i);
        PutBig16(&packet[2], InternetChecksum(packet.data(), packet.size()));
        return packet;
    }

    common::Result<EchoReply> awaitReply(std::uint32_t ip, const std::array<std::uint8_t, kPacketSize>& request,
        Clock::time_point sentAt, Clock::time_point deadline, const std::stop_token& stop)
    {
        std::vector<std::uint8_t> buffer(kReceiveBufferSize);
        pollfd fds { m_fd, POLLIN, 0 };
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || stop.stop_requested())
                return EchoReply {};
            // In slices, so that a stop is seen while the reply is awaited.
            const int n = ::poll(&fds, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kStopSliceMs)));
            if (n < 0 && errno != EINTR)
                return common::MakeError(
                    common::ErrorCode::IoError, "cannot wait for an ICMP reply: " + ErrnoText(errno), Kind(PingTrouble::ReceiveFailed));
            if (n <= 0)
                continue;
            // Drain what came; most of it may be someone else's ICMP traffic.
            for (;;) {
                sockaddr_in from;
                std::memset(&from, 0, sizeof from);
                alignas(cmsghdr) std::array<std::uint8_t, 64> control {};
                iovec part { buffer.data(), buffer.size() };
                msghdr message {};
                message.msg_name = &from;
                message.msg_namelen = sizeof from;
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = control.data();
                message.msg_controllen = control.size();
                const ssize_t got = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
                const auto receivedAt = Clock::now();
                if (got < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        break;
                    if (errno == EINTR)
                        continue;
                    return common::MakeError(
                        common::ErrorCode::IoError, "cannot receive an ICMP reply: " + ErrnoText(errno),
                        Kind(PingTrouble::ReceiveFailed));
                }
                std::uint32_t source;
                std::memcpy(&source, &from.sin_addr, sizeof source);
                if (source != ip)
                    continue;
                if (auto reply = match(buffer.data(), static_cast<std::size_t>(got), message, request)) {
                    reply->roundTripMs = static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(receivedAt - sentAt).count());
                    return *reply;
                }
            }
        }
    }

    // The reply to request in the received bytes, or nothing when they are anything else: another
    // kind of message, another pinger's or an earlier echo's reply, or a damaged one.
    std::optional<EchoReply> match(const std::uint8_t* data, std::size_t size, const msghdr& message,
        const std::array<std::uint8_t, kPacketSize>& request) const
    {
        int ttl = 0;
        if (m_raw) {
            // The IP header comes first: its length in 32-bit words, protocol 1, the TTL at byte 8.
            if (size < 20 || (data[0] >> 4) != 4)
                return std::nullopt;
            const std::size_t headerSize = std::size_t(data[0] & 0x0F) * 4;
            if (headerSize < 20 || size < headerSize || data[9] != IPPROTO_ICMP)
                return std::nullopt;
            ttl = data[8];
            data += headerSize;
            size -= headerSize;
        } else {
            for (cmsghdr* c = CMSG_FIRSTHDR(const_cast<msghdr*>(&message)); c != nullptr;
                 c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int)))
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            }
        }
        if (size < kIcmpHeaderSize || data[0] != kEchoReply || data[1] != 0)
            return std::nullopt;
        // A raw socket sees every ICMP message as it arrived, its own requests and damaged ones too;
        // the datagram socket's replies are already checked and carry our identifier.
        if (m_raw && (GetBig16(&data[4]) != m_identifier || InternetChecksum(data, size) != 0))
            return std::nullopt;
        if (GetBig16(&data[6]) != GetBig16(&request[6]))
            return std::nullopt;
        if (size != kPacketSize
            || std::memcmp(data + kIcmpHeaderSize, request.data() + kIcmpHeaderSize, kPayloadSize) != 0)
            return std::nullopt;
        EchoReply reply;
        reply.bytes = static_cast<int>(size - kIcmpHeaderSize);
        reply.ttl = static_cast<std::uint8_t>(ttl);
        return reply;
    }

    IcmpSocketKind m_kind;
    int m_fd = -1;
    bool m_raw = false;
    std::uint64_t m_cookie = 0;
    std::uint16_t m_identifier = 0;
    std::uint16_t m_sequence = 0;
};

} // namespace

std::unique_ptr<Pinger> MakePinger(IcmpSocketKind kind)
{
    return std::make_unique<IcmpPinger>(kind);
}

} // namespace platform
