#include "pool/WindowChecker.h"

#include <algorithm>

#include "common/Ipv4.h"
#include "net/Address.h"

namespace pool {

WindowChecker::WindowChecker(verify::Verifier* verifier, tester::CheckOptions options, ExitLocator locate)
    : m_verifier(verifier)
    , m_options(options)
    , m_locate(std::move(locate))
{
}

std::int32_t WindowChecker::window() const
{
    return std::clamp(m_options.parallel, 1, tester::kMaxParallel);
}

void WindowChecker::run(const PoolCheckSource& source, const PoolCheckSink& sink, const PoolCheckPump& pump)
{
    const tester::CheckSource candidates = [&]() -> std::optional<tester::CheckCandidate> {
        for (;;) {
            auto check = source();
            if (!check)
                return std::nullopt;
            const auto ip = common::ParseDotted(check->host);
            // The window speaks HTTP and SOCKS5 to IPv4 addresses, all the list parser yields.
            if (!ip || (check->kind != "http" && check->kind != "socks5"))
                continue;
            tester::CheckCandidate candidate;
            candidate.entry.ip = *ip;
            candidate.entry.ipKey = net::SwapBytes(*ip);
            candidate.entry.port = check->port;
            candidate.kind = check->kind == "socks5" ? feed::ProxyKind::Socks5 : feed::ProxyKind::Http;
            candidate.id = check->id;
            return candidate;
        }
    };
    const bool verified = m_verifier != nullptr;
    const tester::CheckSink rows = [&](const tester::CheckedRow& row) {
        PoolCheckResult result;
        result.id = row.id;
        result.connectMs = row.entry.elapsedMs;
        result.judged = row.judged;
        if (verified) {
            result.passed = row.verify.verified;
            result.failure = row.verify.verified ? verify::VerifyFailure::None : row.verify.failure;
            result.anonymity = row.verify.anonymity;
            result.verifyMs = row.verify.verifyMs;
            if (row.verify.verified && row.verify.exitIp != 0xFFFFFFFFu) {
                result.exitIp = common::FormatDotted(row.verify.exitIp);
                if (m_locate)
                    result.exitLocation = m_locate(row.exitIpKey);
            }
        } else {
            result.passed = row.entry.status == tester::psConnected;
            result.failure = result.passed ? verify::VerifyFailure::None : row.verify.failure;
        }
        return sink(result);
    };
    const tester::CheckPump progress = [&](const tester::CheckProgress& p) {
        if (pump)
            pump(p.connecting + p.verifying);
    };
    tester::RunCheckWindow(candidates, rows, progress, m_verifier, m_options);
}

} // namespace pool
