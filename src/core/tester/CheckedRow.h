// A checked proxy: the connect probe's row and, when the judge was asked, what it proved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "feed/Feed.h"
#include "proxy/ProxyKind.h"
#include "tester/ProxyEntry.h"
#include "verify/Verifier.h"

namespace tester {

// One row of a verified read or of a list check. Ordering moves it whole, so the judge's verdict
// stays with the proxy it belongs to.
struct CheckedRow
{
    ProxyEntry entry {}; // status and elapsedMs are the TCP connect's, as in an unverified read
    feed::ProxyKind kind = feed::ProxyKind::Http; // the protocol the judge was asked through
    bool judged = false; // the connect succeeded and the judge was asked through the proxy
    // verified, failure, anonymity, exitIp and verifyMs. A connect that failed is NoAnswer (TimedOut
    // when the probe was stopped at its limit) with judged false.
    verify::VerifyResult verify {};
    std::uint32_t exitIpKey = 0xFFFFFFFF; // host order; 0xFFFFFFFF unknown
    char exitLocation[kLocationSize] {}; // GBK, NUL-terminated; empty until located
    std::uint64_t id = 0; // the candidate's id
    // A list's proxy: its protocol, and the host it named when that is no IPv4 address; the user
    // offered to it (never the password).
    std::optional<proxy::ProxyKind> protocol;
    std::string host;
    std::string user;
};

// Where a window of checks stands, for a progress line or a responsive window.
struct CheckProgress
{
    std::int32_t started = 0; // checks begun
    std::int32_t connecting = 0; // connect probes running
    std::int32_t verifying = 0; // judge fetches running
    std::int32_t finished = 0; // checks ended and reported
    std::int32_t connected = 0; // checks whose connect succeeded
    std::int32_t passed = 0; // checks that passed (connected, when nothing is verified)
};

inline std::string_view ExitLocation(const CheckedRow& row)
{
    std::string_view text(row.exitLocation, kLocationSize);
    return text.substr(0, text.find('\0'));
}

} // namespace tester
