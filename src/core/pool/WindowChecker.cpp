#include "pool/WindowChecker.h"

#include <algorithm>

#include "common/Ipv4.h"
#include "net/Address.h"
#include "proxy/ProxyKind.h"

namespace pool {

WindowChecker::WindowChecker(verify::Verifier* verifier, tester::CheckOptions options, ExitLocator locate)
    : m_verifier(verifier)
    , m_options(options)
    , m_locate(std::move(locate))
{
}

std::int32_t WindowChecker::window() const
{
    return std::clamp(m_options.parallel, 1, tester::kMaxWindow);
}

void WindowChecker::run(const PoolCheckSource& source, const PoolCheckSink& sink, const PoolCheckPump& pump)
{
    const tester::CheckSource candidates = [&]() -> std::optional<tester::CheckCandidate> {
        auto check = source();
        if (!check)
            return std::nullopt;
        tester::CheckCandidate candidate;
        const auto protocol = proxy::KindFromScheme(check->kind);
        candidate.protocol = protocol.value_or(proxy::ProxyKind::Http);
        candidate.kind = candidate.protocol == proxy::ProxyKind::Http ? feed::ProxyKind::Http : feed::ProxyKind::Socks5;
        if (const auto ip = common::ParseDotted(check->host)) {
            candidate.entry.ip = *ip;
            candidate.entry.ipKey = net::SwapBytes(*ip);
        } else {
            // A name or an IPv6 literal: the fetcher reaches it.
            candidate.host = check->host;
        }
        candidate.entry.port = check->port;
        candidate.user = check->user;
        candidate.password = check->password;
        candidate.id = check->id;
        return candidate;
    };
    const bool judged = m_verifier != nullptr && !m_verifier->connectOnly();
    const tester::CheckSink rows = [&](const tester::CheckedRow& row) {
        PoolCheckResult result;
        result.id = row.id;
        result.connectMs = row.entry.elapsedMs;
        result.judged = row.judged;
        result.passed = tester::RowPassed(row, !judged);
        if (judged) {
            result.failure = result.passed ? verify::VerifyFailure::None : row.verify.failure;
            result.anonymity = row.verify.anonymity;
            result.verifyMs = row.verify.verifyMs;
            if (result.passed && row.verify.exitIp != 0xFFFFFFFFu) {
                result.exitIp = common::FormatDotted(row.verify.exitIp);
                if (m_locate)
                    result.exitLocation = m_locate(row.exitIpKey);
            }
        } else {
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
