#include "cli/PoolSource.h"

#include "pool/Clock.h"
#include "pool/Schedule.h"
#include "pool/SqlitePoolStore.h"
#include "proxy/ProxyKind.h"
#include "tester/ProxyList.h"

namespace cli {

namespace {

// Enough for a refill; the judge proves them again, so a longer list only costs checks.
constexpr std::size_t kPoolCandidates = 100;

class PoolSource final : public endpoint::UpstreamSource
{
public:
    PoolSource(std::string path, std::optional<feed::ProxyKind> only, endpoint::CheckSettings settings)
        : m_path(std::move(path))
        , m_only(only)
        , m_anonymity(settings.anonymity)
        , m_checks(std::move(settings))
    {
    }

    common::Result<std::vector<endpoint::UpstreamProxy>> fetch(std::stop_token stop) override
    {
        // Opened for each refill: a pool run in another process keeps it up to date meanwhile.
        auto store = pool::OpenSqlitePool(m_path);
        if (!store)
            return store.error();
        auto records = (*store)->proxies({});
        if (!records)
            return records.error();
        // The kind is matched below: SOCKS4 and 4a are SOCKS as --kind socks5 means it.
        pool::ProxyFilter filter;
        if (m_anonymity)
            filter.anonymity = *m_anonymity == verify::Anonymity::Elite ? "elite" : "anonymous";
        std::vector<tester::CheckCandidate> candidates;
        for (const auto& record : pool::SelectBest(std::move(*records), filter, pool::SystemClock().now())) {
            const auto protocol = proxy::KindFromScheme(record.kind);
            if (!protocol)
                continue;
            endpoint::UpstreamProxy upstream;
            upstream.kind = tester::FeedKindOf(*protocol);
            upstream.protocol = *protocol;
            upstream.host = record.host;
            upstream.port = record.port;
            upstream.user = record.user;
            upstream.password = record.password;
            if (m_only && upstream.kind != *m_only)
                continue;
            tester::CheckCandidate candidate = endpoint::CandidateOf(upstream);
            candidate.id = candidates.size();
            candidates.push_back(candidate);
            if (candidates.size() == kPoolCandidates)
                break;
        }
        if (candidates.empty())
            return common::MakeError(common::ErrorCode::InvalidArgument,
                m_path + ": no working proxy of the kind asked in the pool");
        return m_checks.passing(candidates, stop);
    }

    std::vector<bool> recheck(std::span<const endpoint::UpstreamProxy> proxies, std::stop_token stop) override
    {
        return m_checks.recheck(proxies, stop);
    }

private:
    std::string m_path;
    std::optional<feed::ProxyKind> m_only;
    std::optional<verify::Anonymity> m_anonymity;
    endpoint::VerifiedChecks m_checks;
};

} // namespace

common::Result<std::unique_ptr<endpoint::UpstreamSource>> MakePoolSource(
    std::string path, std::optional<feed::ProxyKind> only, endpoint::CheckSettings settings)
{
    return std::unique_ptr<endpoint::UpstreamSource>(
        std::make_unique<PoolSource>(std::move(path), only, std::move(settings)));
}

} // namespace cli
