#include "endpoint/VerifiedSources.h"

#include <map>

#include "common/File.h"
#include "common/Ipv4.h"
#include "common/Text.h"
#include "net/Address.h"
#include "tester/ProxyList.h"

namespace endpoint {

namespace {

constexpr std::size_t kMaxListBytes = tester::kMaxListProxies * (tester::kMaxListLine + 2);

// The read's front end when nobody watches: the rows are kept, a message is the failure.
class QuietFrontEnd final : public tester::ReadFrontEnd
{
public:
    void readStarted(std::string_view) override {}
    void showProgress(std::string_view) override {}
    void closeProgress() override {}
    void showMessage(std::string_view text, std::string_view title) override
    {
        message = common::GbkToUtf8(title) + ": " + common::GbkToUtf8(text);
    }
    void judgeFailed(const verify::JudgeFailure& failure) override { judge = failure; }
    void pump(const tester::ReadProgress&) override {}
    void showResults(const tester::ResultTable&, std::int32_t, std::int32_t) override {}
    void showVerifiedResults(std::span<const tester::CheckedRow> shown, std::int32_t, std::int32_t) override
    {
        rows.assign(shown.begin(), shown.end());
    }

    std::vector<tester::CheckedRow> rows;
    std::string message;
    std::optional<verify::JudgeFailure> judge;
};

bool meets(verify::Anonymity got, std::optional<verify::Anonymity> wanted)
{
    if (!wanted)
        return true;
    const auto rank = [](verify::Anonymity a) {
        return a == verify::Anonymity::Elite ? 2 : a == verify::Anonymity::Anonymous ? 1 : 0;
    };
    return rank(got) >= rank(*wanted);
}

} // namespace

tester::CheckCandidate CandidateOf(const UpstreamProxy& proxy)
{
    tester::CheckCandidate candidate;
    candidate.kind = proxy.kind;
    candidate.entry.port = proxy.port;
    if (const auto ip = common::ParseDotted(proxy.host)) {
        candidate.entry.ip = *ip;
        candidate.entry.ipKey = net::SwapBytes(*ip);
    } else {
        candidate.host = proxy.host; // a name or IPv6: the fetcher reaches it
    }
    // A protocol, credentials or a host beyond the feed's kinds go as a list's proxy does.
    if (proxy.protocol || !proxy.user.empty() || !candidate.host.empty())
        candidate.protocol = ProtocolOf(proxy);
    candidate.user = proxy.user;
    candidate.password = proxy.password;
    return candidate;
}

std::string CountryOf(std::string_view location)
{
    const auto space = location.rfind(' ');
    const std::string_view code = space == std::string_view::npos ? location : location.substr(space + 1);
    if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z')
        return {};
    return std::string(code);
}

VerifiedChecks::VerifiedChecks(CheckSettings settings)
    : m_settings(std::move(settings))
    , m_verifier(*m_settings.fetcher, m_settings.verify, m_settings.ownAddress)
{
}

std::optional<UpstreamProxy> VerifiedChecks::upstreamOf(tester::CheckedRow row, const tester::CheckCandidate* from) const
{
    if (!row.verify.verified || !meets(row.verify.anonymity, m_settings.anonymity))
        return std::nullopt;
    if (m_settings.lookup)
        tester::LocateRow(row, m_settings.lookup);
    UpstreamProxy proxy;
    proxy.kind = row.kind;
    proxy.protocol = row.protocol;
    proxy.host = row.host.empty() ? common::FormatDotted(row.entry.ip) : row.host;
    proxy.port = static_cast<std::uint16_t>(row.entry.port);
    // The row never holds the password; the tunnels need it as the check offered it.
    if (from) {
        proxy.user = from->user;
        proxy.password = from->password;
    }
    const std::string exit = CountryOf(tester::ExitLocation(row));
    proxy.country = exit.empty() ? CountryOf(common::UpToNul({ row.entry.location, tester::kLocationSize })) : exit;
    proxy.checkedMs = row.verify.verifyMs;
    return proxy;
}

std::vector<UpstreamProxy> VerifiedChecks::passing(std::span<const tester::CheckCandidate> candidates, std::stop_token stop)
{
    std::map<std::uint64_t, const tester::CheckCandidate*> byId;
    for (const auto& candidate : candidates)
        byId.emplace(candidate.id, &candidate);
    const auto rows = tester::CheckAll(candidates, &m_verifier, {}, m_settings.window, stop);
    std::vector<UpstreamProxy> out;
    for (const auto& row : rows) {
        const auto from = byId.find(row.id);
        if (auto proxy = upstreamOf(row, from == byId.end() ? nullptr : from->second))
            out.push_back(std::move(*proxy));
    }
    return out;
}

std::vector<bool> VerifiedChecks::recheck(std::span<const UpstreamProxy> proxies, std::stop_token stop)
{
    std::vector<tester::CheckCandidate> candidates;
    std::vector<std::size_t> index; // candidate to proxy
    for (std::size_t i = 0; i < proxies.size(); ++i) {
        tester::CheckCandidate candidate = CandidateOf(proxies[i]);
        candidate.id = i;
        candidates.push_back(candidate);
        index.push_back(i);
    }
    std::vector<bool> passed(proxies.size(), false);
    const auto rows = tester::CheckAll(candidates, &m_verifier, {}, m_settings.window, stop);
    for (std::size_t k = 0; k < rows.size(); ++k)
        passed[index[k]] = rows[k].verify.verified && meets(rows[k].verify.anonymity, m_settings.anonymity);
    return passed;
}

ListSource::ListSource(std::string path, feed::ProxyKind defaultKind, std::optional<feed::ProxyKind> only,
    CheckSettings settings)
    : m_path(std::move(path))
    , m_defaultKind(defaultKind)
    , m_only(only)
    , m_checks(std::move(settings))
{
}

common::Result<std::vector<UpstreamProxy>> ListSource::fetch(std::stop_token stop)
{
    auto bytes = common::ReadWholeFile(m_path, kMaxListBytes);
    if (!bytes)
        return bytes.error();
    const auto list = tester::ParseProxyList(common::AsText(*bytes), m_defaultKind);
    std::vector<tester::CheckCandidate> candidates;
    for (const auto& candidate : list.proxies)
        if (!m_only || candidate.kind == *m_only)
            candidates.push_back(candidate);
    if (candidates.empty())
        return common::MakeError(common::ErrorCode::InvalidArgument, m_path + ": no proxies of the kind asked");
    return m_checks.passing(candidates, stop);
}

std::vector<bool> ListSource::recheck(std::span<const UpstreamProxy> proxies, std::stop_token stop)
{
    return m_checks.recheck(proxies, stop);
}

ReadSource::ReadSource(tester::FeedSource& feed, std::vector<feed::ProxyKind> kinds, tester::VerifiedReadOptions read,
    CheckSettings settings, JudgeWords judgeWords)
    : m_feed(feed)
    , m_kinds(std::move(kinds))
    , m_read(std::move(read))
    , m_lookup(settings.lookup)
    , m_judgeWords(std::move(judgeWords))
    , m_checks(std::move(settings))
{
}

common::Result<std::vector<UpstreamProxy>> ReadSource::fetch(std::stop_token stop)
{
    std::vector<UpstreamProxy> out;
    std::string failure;
    for (const auto kind : m_kinds) {
        QuietFrontEnd frontEnd;
        // A command of its own each time: one command allows only so many reads in its life.
        tester::ReadCommand command(m_feed, m_lookup ? m_lookup : [](std::uint32_t) { return std::string("-"); },
            frontEnd);
        const auto outcome = command.VerifiedReadExecute(kind, m_read, stop);
        if (outcome != tester::ReadOutcome::Filled) {
            if (frontEnd.judge)
                failure = m_judgeWords ? m_judgeWords(*frontEnd.judge) : "the judge could not be asked";
            else
                failure = frontEnd.message.empty() ? "the verified read did not complete" : frontEnd.message;
            continue;
        }
        for (const auto& row : frontEnd.rows)
            if (auto proxy = m_checks.upstreamOf(row))
                out.push_back(std::move(*proxy));
    }
    if (out.empty() && !failure.empty())
        return common::MakeError(common::ErrorCode::Network, failure);
    return out;
}

std::vector<bool> ReadSource::recheck(std::span<const UpstreamProxy> proxies, std::stop_token stop)
{
    return m_checks.recheck(proxies, stop);
}

} // namespace endpoint
