// Proof that a proxy forwards traffic: fetch the judge through it, grade what the judge saw.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/Result.h"
#include "platform/ProxyFetcher.h"
#include "platform/Signature.h"
#include "verify/Judge.h"

namespace verify {

enum class Anonymity {
    Transparent, // our own address appears somewhere in what the judge saw
    Anonymous, // proxy headers, but not our address
    Elite, // nothing gives the proxy away
    Unknown, // nothing in what the judge echoed, but it left headers out: they may hold anything
};
// The last grade: the front ends' word tables are checked up to it.
inline constexpr Anonymity kLastAnonymity = Anonymity::Unknown;

// Why a check failed, in the terms a user thinks in.
enum class VerifyFailure {
    None, // passed
    NoAnswer, // no connection to the proxy, or it closed without a word
    Refused, // the proxy answered but would not forward
    NeedsPassword, // the proxy wants credentials
    WrongPassword, // the proxy turned down the credentials given
    HostUnreachable, // the proxy could not reach the judge (or the target)
    NotAProxy, // garbage, a page that is not the judge's, or one without the nonce we sent (replayed or made up)
    TimedOut, // the proxy was too slow
    Cancelled, // the check was ended from outside
    AnswerAltered, // the judge's key is known and the answer's signature does not hold
    TargetStatus, // the user's target answered with a status outside the range asked for
    TextNotFound, // the user's target answered without the text asked for
    CannotReachJudge, // the proxy answered but could not get to the judge (502, 503, 504; SOCKS unreachable)
    DoesNotTunnel, // a CONNECT answered 405 or 501: the proxy forwards plain requests only, if any
    ConnectionRefused, // the proxy's port refused the connection
    NoSocket, // no socket of our own could be had (the open-file limit): nothing the proxy did
};
inline constexpr VerifyFailure kLastVerifyFailure = VerifyFailure::NoSocket;

struct VerifyResult
{
    bool verified = false;
    VerifyFailure failure = VerifyFailure::NoAnswer;
    Anonymity anonymity = Anonymity::Elite; // meaningful only when verified
    std::uint32_t exitIp = 0xFFFFFFFF; // network order: the peer the judge saw; 0xFFFFFFFF unknown
    std::int32_t verifyMs = 0; // request start to the judge's first byte through the proxy
    bool signedAnswer = false; // verified, and the answer's signature held under the judge's known key
    std::int32_t connectMs = -1; // the TCP connect to the proxy, when the fetcher made it; -1 none
    int targetStatus = -1; // the target's HTTP status, when it was asked and answered
    std::int32_t targetMs = -1; // the target's request to its first byte through the proxy
    // The proxy's SOCKS verdict byte, or the HTTP status it answered (to CONNECT, or the GET's);
    // -1 none. Sharpens the words for a refusal.
    int proxyReply = -1;
};

// The names JSON, the pool store and scripts compare: "no answer", "refused by the proxy",
// "proxy wants a password", "wrong password", "host unreachable", "not a proxy", "timed out",
// "cancelled", "answer altered on the way"; "" for None. Screens word the codes themselves.
std::string_view FailureName(VerifyFailure failure);
// FailureName, with the status for TargetStatus: "target answered 403".
std::string FailureWords(const VerifyResult& result);
// "transparent", "anonymous", "elite", "unknown".
std::string_view AnonymityName(Anonymity anonymity);

// The text a target must hold, looked for in this much of its body.
constexpr std::size_t kMaxTargetBody = 65536;

// The user's own page, fetched through each proxy after the judge passed it (or instead of the
// judge). Passes when its status is in statusMin..statusMax and expect occurs in the first
// kMaxTargetBody bytes of its body (any body when expect is empty).
struct TargetCheck
{
    std::string url; // http only
    std::string expect;
    int statusMin = 200;
    int statusMax = 399;
    bool noJudge = false; // the target alone decides; no anonymity or exit is learnt
};

struct VerifyOptions
{
    std::string judgeUrl; // http://host:port/norvane/judge
    // The fetcher's time limits; a body cap that fits every answer of the judge's, since a body cut
    // at the cap never passes.
    platform::ProxyFetchOptions fetch { .maxBodyBytes = kMaxJudgeBody };
    bool tunnel = false; // HTTP proxies: CONNECT instead of a plain proxied GET
    // The judge's public key. With it an answer passes only when signed by it; without it only the
    // nonce is checked, which a proxy that reads the URL can echo.
    std::shared_ptr<const platform::SignatureVerifier> judgeKey;
    // Checks only the TCP connect, in the fetcher: a pass is a connection (failure None).
    bool connectOnly = false;
    std::optional<TargetCheck> target;
};

// What one check expects of the answer: the nonce it sent, and the key it must be signed with
// (none when unknown).
struct AnswerProof
{
    std::string_view nonce;
    const platform::SignatureVerifier* key = nullptr;
};

// A fresh nonce from the system's generator: kNonceLength lower-case hex digits.
common::Result<std::string> MakeNonce();
// url with the query n=NONCE added.
std::string JudgeUrlWithNonce(std::string_view url, std::string_view nonce);

// Transparent when ownAddress appears in the peer or any header value; Anonymous when a proxy header
// (IsProxyHeader) is present; else Unknown when the judge left headers out, and Elite when not.
Anonymity GradeAnonymity(const JudgeAnswer& answer, std::string_view ownAddress);

// The verdict on one finished transfer through a proxy. Passes only when an HTTP 200 body carries
// the judge's first line, parses and repeats proof's nonce (else NotAProxy), and, when proof has a
// key, carries a signature that holds under it (else AnswerAltered).
VerifyResult ClassifyFetch(
    const platform::ProxyFetchResult& result, std::string_view ownAddress, const AnswerProof& proof);

// Why the judge could not be asked directly; each front end words it in its own language.
enum class JudgeTrouble : std::int32_t {
    NoFetcher = 1, // this system cannot fetch through proxies
    NoJudgeUrl, // no http URL names the judge
    Busy, // the fetcher still has transfers of others
    TooSlow, // no answer within the time limit
    NoAnswer, // the connection failed or broke off
    NotAJudge, // something answered, not a judge (not its form, or not our nonce)
    BadSignature, // the answer's signature does not hold under the judge's key
    NoNonce, // the system gave no randomness for the question's nonce
    BadKey, // the judge's key the settings give is spoiled
    NoSocket, // the system gave no socket for the question
    Cancelled,
};
inline constexpr JudgeTrouble kFirstJudgeTrouble = JudgeTrouble::NoFetcher;
inline constexpr JudgeTrouble kLastJudgeTrouble = JudgeTrouble::Cancelled;

struct JudgeFailure
{
    JudgeTrouble trouble = JudgeTrouble::NoAnswer;
    std::string judgeUrl; // as asked; may be empty
    // ASCII particulars for logs and scripts (the transport's own words, an HTTP status); not
    // meant for a window.
    std::string detail;
    std::int64_t limitMs = 0; // TooSlow: the limit that ran out
};

// The direct question's end: our own address as the judge sees it, or why there is none.
struct JudgeQuestion
{
    std::optional<std::string> ownAddress;
    JudgeFailure failure; // when ownAddress is empty
};

// Asks the judge once, directly, for the address it sees us come from: its answer must be in the
// judge's form, repeat our nonce and, its key known, carry a signature that holds.
JudgeQuestion AskJudge(platform::ProxyFetcher& fetcher, const VerifyOptions& options, std::stop_token cancel = {});

// Checks proxies through one fetcher. The caller bounds how many run at once (active()). Not
// thread-safe: one thread starts, polls and cancels.
class Verifier
{
public:
    Verifier(platform::ProxyFetcher& fetcher, VerifyOptions options, std::string ownAddress);

    // Starts the check of the proxy at ip (network order):port; tag names it in poll()'s results.
    void start(std::uint64_t tag, platform::ProxyScheme scheme, std::uint32_t ip, std::uint16_t port);
    // The same for a proxy named in full: scheme, proxyIp or proxyHost, proxyPort and credentials
    // are taken from proxy; the judge's URL, the tunnel and connectOnly from the options.
    void start(std::uint64_t tag, const platform::ProxyFetchRequest& proxy);
    bool connectOnly() const { return m_options.connectOnly; }
    // Checks that ended, waiting at most maxWait for the first of them.
    std::vector<std::pair<std::uint64_t, VerifyResult>> poll(std::chrono::milliseconds maxWait);
    // Ends every check in progress at once; they come back from the next poll() as Cancelled.
    void cancelAll();
    std::size_t active() const;

private:
    // A proxy between its judge's pass and its target's answer.
    struct Pending
    {
        platform::ProxyFetchRequest proxy;
        bool atTarget = false;
        VerifyResult judged;
    };
    void startTarget(std::uint64_t tag, Pending& pending);
    VerifyResult classifyTarget(const platform::ProxyFetchResult& result, const Pending& pending) const;

    platform::ProxyFetcher& m_fetcher;
    VerifyOptions m_options;
    std::string m_ownAddress;
    std::unordered_map<std::uint64_t, std::string> m_nonces; // by tag, for the checks in flight
    // Checks that could not get a nonce: reported by the next poll() as NoAnswer.
    std::vector<std::uint64_t> m_unstarted;
    std::unordered_map<std::uint64_t, Pending> m_pending;
};

} // namespace verify
