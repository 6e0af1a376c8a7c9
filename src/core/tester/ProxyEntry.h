// One proxy: a feed candidate, a probe's working copy and a row of the result list.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tester {

// Outcome codes of a connect test.
enum ProxyStatus : std::int32_t {
    psConnected = 1,     // the TCP connection was established within the probe's wait
    psPending = 0,       // no outcome yet (a zero-filled row, or a probe still running)
    psNotConnected = -1, // the wait ended without a connection, or the row was never tested
    psStopped = -2,      // stopped from outside before it finished
    psNoSocket = -3,     // the socket could not be made
};

constexpr std::size_t kLocationSize = 104;

// A plain record, copied whole wherever a row moves. Zero bytes make a valid, empty row.
struct ProxyEntry
{
    std::uint32_t ipKey;     // host order: first octet most significant
    std::uint32_t ip;        // network order, as the feed stores it
    std::int32_t port;       // whole 32-bit value from the feed; connects use the low 16 bits
    std::int32_t elapsedMs;  // connect time, 0 when nothing was measured
    std::int32_t status;     // a ProxyStatus
    char location[kLocationSize]; // GBK, NUL-terminated
    std::int32_t socketHandle;    // kept for the record's layout; probes keep their socket themselves, -1
};

constexpr std::size_t kResultRows = 10;
using ResultTable = std::array<ProxyEntry, kResultRows>;

// Stores a GBK location text, cut at a character boundary to at most 103 bytes.
void SetLocation(ProxyEntry& entry, std::string_view gbk);

inline std::string_view Location(const ProxyEntry& entry)
{
    std::string_view text(entry.location, kLocationSize);
    return text.substr(0, text.find('\0'));
}

} // namespace tester
