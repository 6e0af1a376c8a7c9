// The judge's answer: what a checking client learns from one GET of the judge, through a proxy or not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Bytes.h"
#include "common/Result.h"

namespace platform {
class SigningKey;
}

namespace verify {

// The first line of every answer; a body without it did not come from our judge.
constexpr std::string_view kJudgeSignature = "norvane-judge 1";
constexpr std::string_view kJudgePath = "/norvane/judge";
// Bounds the judge keeps and the parser enforces, so a hostile body cannot grow without end.
constexpr std::size_t kMaxJudgeHeaders = 64;
constexpr std::size_t kMaxJudgeLine = 1024;
// The whole body, within what a checking client reads of it (ProxyFetchOptions::maxBodyBytes).
constexpr std::size_t kMaxJudgeBody = 16384;
// The nonce a client sends as the query "n=NONCE" and finds again in the answer: 16 bytes, hex.
constexpr std::size_t kNonceBytes = 16;
constexpr std::size_t kNonceLength = 2 * kNonceBytes;
// Room kept at the body's end for the signature line ("sig " + base64 of at most 72 bytes + LF).
constexpr std::size_t kSignatureLineRoom = 128;
// What the signature covers is at most this long.
constexpr std::size_t kMaxSignedJudgeBody = kMaxJudgeBody - kSignatureLineRoom;

struct JudgeHeader
{
    std::string name; // as received
    std::string value; // as received, cut to fit kMaxJudgeLine
};

struct JudgeAnswer
{
    JudgeAnswer() = default;
    JudgeAnswer(std::string peerAddress, std::vector<JudgeHeader> seen = {}, std::string clientNonce = {})
        : peer(std::move(peerAddress))
        , headers(std::move(seen))
        , nonce(std::move(clientNonce))
    {
    }
    JudgeAnswer(std::string peerAddress, std::vector<JudgeHeader> seen, std::size_t leftOut)
        : peer(std::move(peerAddress))
        , headers(std::move(seen))
        , omitted(leftOut)
    {
    }

    std::string peer; // the dotted IPv4 address the judge saw the request come from
    std::vector<JudgeHeader> headers; // every request header but Host, in the order received
    std::string nonce; // the client's nonce, kNonceLength lower-case hex digits; empty when none came
    // Parsed answers only: the DER signature of the sig line (empty when there is none), and how
    // many bytes of the body come before that line (the bytes it signs; the whole body without one).
    common::Bytes signature;
    std::size_t signedLength = 0;
    // Headers the request carried that the answer does not echo: past kMaxJudgeHeaders, past the
    // body's bound, or nameless.
    std::size_t omitted = 0;
};

// The body, text/plain, lines ending in LF:
//   norvane-judge 1
//   nonce 00112233445566778899aabbccddeeff   (when the request carried one)
//   peer 127.0.0.2
//   header X-Forwarded-For: 127.0.0.1
//   omitted 3                                (only when headers were left out: how many)
//   sig MEUCIQ...                            (SignJudgeAnswer: every byte before this line)
// Header lines carry no CR or LF; a longer value is cut to fit kMaxJudgeLine, and header lines that
// would take the body past kMaxSignedJudgeBody are left out and counted with answer.omitted. A
// nonce that is not kNonceLength lower-case hex digits is left out.
std::string FormatJudgeAnswer(const JudgeAnswer& answer);

// Appends the sig line: key's signature of every byte of body. REQUIRES: body from FormatJudgeAnswer.
common::Status SignJudgeAnswer(std::string& body, const platform::SigningKey& key);

// The nonce a request's target carries in its query as n=NONCE, or empty when it carries none of
// the right shape.
std::string NonceOfTarget(std::string_view target);

// True for kNonceLength lower-case hex digits.
bool IsNonce(std::string_view text);

// The answer a body carries, or nothing when the body does not start with the signature line or a
// line breaks the shape above: a nonce line that is not the second, not hex or of another length;
// an omitted line that is not the last before the sig line (or the last), or does not count from 1
// in plain decimal; a sig line that is not the last, doubled, or not canonical base64 of 8 to 72
// bytes. Bounded: at most kMaxJudgeHeaders headers, lines of kMaxJudgeLine, kMaxSignedJudgeBody
// before the sig line.
std::optional<JudgeAnswer> ParseJudgeAnswer(std::string_view body);

// Headers a proxy adds that give it away: X-Forwarded-For, Forwarded, Via, X-Real-IP, Client-IP,
// Proxy-Connection, X-Proxy-ID and the like. Case-insensitive.
bool IsProxyHeader(std::string_view name);

} // namespace verify
