// The pool's seam to the checks: what it asks to have checked and what it gets back. The window of
// checks behind it is the one check --verify uses (WindowChecker); tests put a script in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "verify/Verifier.h"

namespace pool {

struct PoolCheck
{
    std::uint64_t id = 0; // the caller's own name for it, handed back in its result
    std::string kind; // "http", "socks5"
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
};

struct PoolCheckResult
{
    std::uint64_t id = 0;
    bool passed = false;
    verify::VerifyFailure failure = verify::VerifyFailure::NoAnswer; // None when passed
    verify::Anonymity anonymity = verify::Anonymity::Elite; // meaningful when passed and judged
    bool judged = false; // the judge was asked through the proxy (anonymity and exit are known)
    std::int32_t connectMs = 0;
    std::int32_t verifyMs = 0; // the judge's first byte through the proxy; 0 when not judged
    std::string exitIp; // dotted; empty when unknown
    std::string exitLocation; // GBK
};

// The next proxy to check, or nothing once there is none for now; called only when a slot is free.
using PoolCheckSource = std::function<std::optional<PoolCheck>()>;
// A check ended. Returning false stops the run: checks in flight are ended and not reported.
using PoolCheckSink = std::function<bool(const PoolCheckResult&)>;
// Called between waits on the running thread, with the checks in flight.
using PoolCheckPump = std::function<void(std::int32_t inFlight)>;

class PoolChecker
{
public:
    virtual ~PoolChecker() = default;
    // Checks from source until it is spent and every check has been reported, or sink stops it.
    // Blocks the calling thread.
    virtual void run(const PoolCheckSource& source, const PoolCheckSink& sink, const PoolCheckPump& pump) = 0;
    // Checks in flight at most.
    virtual std::int32_t window() const = 0;
};

// The time a pass of a check counts as its own: the judge's answer through the proxy when it was
// asked, else the connect.
inline std::int32_t CheckMs(const PoolCheckResult& result)
{
    return result.judged ? result.verifyMs : result.connectMs;
}

} // namespace pool
