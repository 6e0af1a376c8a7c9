// Pinger on the system's ICMP helper (IcmpSendEcho), which needs no privilege on Windows.
#include <winsock2.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/Ipv4.h"
#include "platform/Pinger.h"

namespace platform {
namespace {

constexpr std::size_t kPayloadSize = 32;

class WinIcmpPinger final : public Pinger
{
public:
    ~WinIcmpPinger() override
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::IcmpCloseHandle(m_handle);
    }

    WinIcmpPinger() = default;
    WinIcmpPinger(const WinIcmpPinger&) = delete;
    WinIcmpPinger& operator=(const WinIcmpPinger&) = delete;

    common::Result<EchoReply> echo(std::uint32_t ip, int timeoutMs, std::stop_token stop) override
    {
        // IcmpSendEcho cannot be interrupted; a stop is honoured before the request goes out.
        if (stop.stop_requested())
            return EchoReply {};
        if (m_handle == INVALID_HANDLE_VALUE) {
            m_handle = ::IcmpCreateFile();
            if (m_handle == INVALID_HANDLE_VALUE)
                return common::MakeError(common::ErrorCode::IoError,
                    "cannot open the ICMP helper (error " + std::to_string(::GetLastError()) + ")",
                    static_cast<std::int32_t>(PingTrouble::NoSocket));
        }
        std::array<unsigned char, kPayloadSize> payload;
        ++m_sequence;
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<unsigned char>(i < 2 ? m_sequence >> (8 * i) : i);
        // Room for one reply, its data, and the 8 bytes of an ICMP error the API may add.
        std::vector<unsigned char> buffer(sizeof(ICMP_ECHO_REPLY) + payload.size() + 8 + 64);
        const DWORD timeout = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 1;
        IPAddr target;
        std::memcpy(&target, &ip, sizeof target); // both network order
        const auto sentAt = std::chrono::steady_clock::now();
        const DWORD count = ::IcmpSendEcho(m_handle, target, payload.data(), static_cast<WORD>(payload.size()),
            nullptr, buffer.data(), static_cast<DWORD>(buffer.size()), timeout);
        const auto receivedAt = std::chrono::steady_clock::now();
        if (count == 0) {
            const DWORD error = ::GetLastError();
            // A timeout, or an answer that is not an echo reply (unreachable, TTL expired): no reply.
            if (error == IP_REQ_TIMED_OUT || (error >= IP_STATUS_BASE && error <= IP_STATUS_BASE + 100))
                return EchoReply {};
            return common::MakeError(common::ErrorCode::IoError,
                "cannot send an ICMP echo request to " + common::FormatDotted(ip) + " (error "
                    + std::to_string(error) + ")",
                static_cast<std::int32_t>(PingTrouble::SendFailed));
        }
        ICMP_ECHO_REPLY reply;
        std::memcpy(&reply, buffer.data(), sizeof reply);
        if (reply.Status != IP_SUCCESS || reply.Address != target || reply.DataSize != payload.size()
            || reply.Data == nullptr || std::memcmp(reply.Data, payload.data(), payload.size()) != 0)
            return EchoReply {};
        EchoReply out;
        out.bytes = reply.DataSize;
        out.ttl = reply.Options.Ttl;
        // The helper's own RoundTripTime has a coarse clock; the steady clock is what POSIX reports.
        out.roundTripMs
            = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(receivedAt - sentAt).count());
        return out;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::uint16_t m_sequence = 0;
};

} // namespace

std::unique_ptr<Pinger> MakePinger(IcmpSocketKind)
{
    return std::make_unique<WinIcmpPinger>();
}

} // namespace platform
