// One ping run: resolve a typed address, send four echoes and write a line per answer and a summary.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace platform {
class Pinger;
struct EchoReply;
} // namespace platform

namespace net {

class LocationDatabase;

// Receives one output line, GBK, without a line break.
using PingLineSink = std::function<void(std::string_view gbkLine)>;

constexpr int kEchoCount = 4;
constexpr int kEchoTimeoutMs = 2500;
// A reported round trip outside 0..kMaxRoundTripMs is taken as kSubstituteRoundTripMs.
constexpr int kMaxRoundTripMs = 1000000;
constexpr int kSubstituteRoundTripMs = 20;

// The answers of a run: their number and the sum of their round trips, which the end of a run
// replaces by the average (unsigned division; 0 when nothing answered).
struct PingTally
{
    std::uint32_t replyCount = 0;
    std::uint32_t replyTimeTotal = 0;
};

// The line for one echo, counting it into tally when it carried bytes:
// "Reply : Bytes=%d  TTL=%d  Time=%d", or "Reply : Bytes=0  TTL=0  Time=0" for no answer.
std::string IcmpReplyLine(const platform::EchoReply& reply, PingTally& tally);

struct PingOutcome
{
    bool sent = false; // false: the text named no address (or 0.0.0.0) and nothing was sent
    PingTally tally;
};

// Resolves gbkText (ResolveAddress) and writes to sink, in order:
//   "Ping : " + dotted + "  [" + location + "]"   location from db (LocateAddress; "-" for an
//                                                 unresolved text and when db is null)
//   "IP[" + dotted + "]错误!"                      when the address is 0 or 0xFFFFFFFF; no echo is sent
//   otherwise kEchoCount echoes through pinger, each waiting kEchoTimeoutMs, a line per echo as it
//   ends (IcmpReplyLine), then "成功 : N次 平均速度 : Mms"
//   ""                                            closing every run
// A pinger error ends the run where it happened: the lines written stay, nothing more is written
// and the error is returned. Blocks for up to kEchoCount * kEchoTimeoutMs plus the name look-up.
// Once stop is requested nothing more is sent or written (an echo in flight is given up within
// about 100 ms) and the run returns what it had. Thread-safe when pinger is used by nobody else
// and the sink is thread-safe.
common::Result<PingOutcome> RunPing(platform::Pinger& pinger, std::string_view gbkText, const LocationDatabase* db,
    const PingLineSink& sink, std::stop_token stop = {});

} // namespace net
