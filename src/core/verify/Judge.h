// The judge's answer: what a checking client learns from one GET of the judge, through a proxy or not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verify {

// The first line of every answer; a body without it did not come from our judge.
constexpr std::string_view kJudgeSignature = "norvane-judge 1";
constexpr std::string_view kJudgePath = "/norvane/judge";
// Bounds the judge keeps and the parser enforces, so a hostile body cannot grow without end.
constexpr std::size_t kMaxJudgeHeaders = 64;
constexpr std::size_t kMaxJudgeLine = 1024;
// The whole body, within what a checking client reads of it (ProxyFetchOptions::maxBodyBytes).
constexpr std::size_t kMaxJudgeBody = 16384;

struct JudgeHeader
{
    std::string name; // as received
    std::string value; // as received, cut to fit kMaxJudgeLine
};

struct JudgeAnswer
{
    std::string peer; // the dotted IPv4 address the judge saw the request come from
    std::vector<JudgeHeader> headers; // every request header but Host, in the order received
    // Headers the request carried that the answer does not echo: past kMaxJudgeHeaders, past the
    // body's bound, or nameless.
    std::size_t omitted = 0;
};

// The body, text/plain, lines ending in LF:
//   norvane-judge 1
//   peer 127.0.0.2
//   header X-Forwarded-For: 127.0.0.1
//   omitted 3                  (only when headers were left out: how many, always the last line)
// Header lines carry no CR or LF; a longer value is cut to fit kMaxJudgeLine, and header lines that
// would take the body past kMaxJudgeBody are left out and counted with answer.omitted.
std::string FormatJudgeAnswer(const JudgeAnswer& answer);

// The answer a body carries, or nothing when the body does not start with the signature line or a
// line breaks the shape above (an omitted line that is not the last, or does not count from 1 in
// plain decimal, breaks it). Bounded: at most kMaxJudgeHeaders headers, lines of kMaxJudgeLine,
// kMaxJudgeBody in all.
std::optional<JudgeAnswer> ParseJudgeAnswer(std::string_view body);

// Headers a proxy adds that give it away: X-Forwarded-For, Forwarded, Via, X-Real-IP, Client-IP,
// Proxy-Connection, X-Proxy-ID and the like. Case-insensitive.
bool IsProxyHeader(std::string_view name);

} // namespace verify
