#include "net/PingRun.h"

#include "common/Ipv4.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "platform/Pinger.h"

namespace net {

namespace {

// "]错误!", "成功 : ", "次 平均速度 : " in GBK.
constexpr std::string_view kBadAddressTail = "]\xB4\xED\xCE\xF3!";
constexpr std::string_view kSummaryHead = "\xB3\xC9\xB9\xA6 : ";
constexpr std::string_view kSummaryMiddle = "\xB4\xCE \xC6\xBD\xBE\xF9\xCB\xD9\xB6\xC8 : ";

} // namespace

std::string IcmpReplyLine(const platform::EchoReply& reply, PingTally& tally)
{
    if (reply.bytes <= 0)
        return "Reply : Bytes=0  TTL=0  Time=0";
    int time = reply.roundTripMs;
    // A clock that stepped back, or a wild value, counts as a plausible 20 ms rather than 0.
    if (time < 0 || time > kMaxRoundTripMs)
        time = kSubstituteRoundTripMs;
    ++tally.replyCount;
    tally.replyTimeTotal += static_cast<std::uint32_t>(time);
    return "Reply : Bytes=" + std::to_string(reply.bytes) + "  TTL=" + std::to_string(reply.ttl)
        + "  Time=" + std::to_string(time);
}

common::Result<PingOutcome> RunPing(platform::Pinger& pinger, std::string_view gbkText, const LocationDatabase* db,
    const PingLineSink& sink, std::stop_token stop)
{
    const std::uint32_t ip = ResolveAddress(gbkText);
    // DottedQuad's text, without its shared buffer.
    const std::string host = common::FormatDotted(ip);
    // An unresolved text is no address to look up: 255.255.255.255 would find whatever range
    // holds it.
    const std::string location = db != nullptr ? LocateAddress(*db, ip) : std::string(kNoLocation);
    sink("Ping : " + host + "  [" + location + "]");

    PingOutcome outcome;
    if (ip == 0 || ip == kNoAddress) {
        sink("IP[" + host + std::string(kBadAddressTail));
    } else {
        outcome.sent = true;
        for (int i = 0; i < kEchoCount; ++i) {
            auto reply = pinger.echo(ip, kEchoTimeoutMs, stop);
            if (!reply)
                return reply.error();
            if (stop.stop_requested())
                return outcome;
            sink(IcmpReplyLine(*reply, outcome.tally));
        }
        if (outcome.tally.replyCount > 0)
            outcome.tally.replyTimeTotal /= outcome.tally.replyCount;
        sink(std::string(kSummaryHead) + std::to_string(outcome.tally.replyCount) + std::string(kSummaryMiddle)
            + std::to_string(outcome.tally.replyTimeTotal) + "ms");
    }
    sink("");
    return outcome;
}

} // namespace net
