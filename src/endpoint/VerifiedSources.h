// Upstream sources over the core's checks: a list of the user's checked as check --verify does,
// and the verified read of the feed. Only proxies that fetched the judge through themselves are
// taken, and each is checked again the same way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "endpoint/Keeper.h"
#include "platform/ProxyFetcher.h"
#include "tester/CheckWindow.h"
#include "tester/FeedSource.h"
#include "tester/ReadCommand.h"
#include "verify/Verifier.h"

namespace endpoint {

// The ISO code a location text ends in ("美国 US", as a database built with --iso names a
// country), or empty.
std::string CountryOf(std::string_view location);

// An upstream as the checks take it: its host, protocol and credentials as they were listed.
tester::CheckCandidate CandidateOf(const UpstreamProxy& proxy);

struct CheckSettings
{
    platform::ProxyFetcher* fetcher = nullptr; // required; used on the keeper's thread only
    verify::VerifyOptions verify; // the judge; HTTP upstreams are checked through CONNECT, as used
    std::string ownAddress; // what the judge sees of us directly (verify::AskJudge)
    tester::CheckOptions window;
    std::optional<verify::Anonymity> anonymity; // at least this: Anonymous takes Elite too
    tester::LocationLookup lookup; // for the exits' countries; none: unknown
};

// Checks upstreams through the judge in the core's sliding window.
class VerifiedChecks
{
public:
    explicit VerifiedChecks(CheckSettings settings);
    std::vector<bool> recheck(std::span<const UpstreamProxy> proxies, std::stop_token stop);
    // The candidates that pass, as upstreams.
    std::vector<UpstreamProxy> passing(std::span<const tester::CheckCandidate> candidates, std::stop_token stop);
    // A row that passed, as an upstream (with the credentials of from, the candidate it was
    // checked as); nothing when it did not pass or falls short of anonymity.
    std::optional<UpstreamProxy> upstreamOf(tester::CheckedRow row, const tester::CheckCandidate* from = nullptr) const;

private:
    CheckSettings m_settings;
    verify::Verifier m_verifier;
};

// A list file of the user's, read again at every refill, so an edited list is taken up.
class ListSource final : public UpstreamSource
{
public:
    ListSource(std::string path, feed::ProxyKind defaultKind, std::optional<feed::ProxyKind> only, CheckSettings settings);
    common::Result<std::vector<UpstreamProxy>> fetch(std::stop_token stop) override;
    std::vector<bool> recheck(std::span<const UpstreamProxy> proxies, std::stop_token stop) override;

private:
    std::string m_path;
    feed::ProxyKind m_defaultKind;
    std::optional<feed::ProxyKind> m_only;
    VerifiedChecks m_checks;
};

// A verified read of the feed for each kind asked: up to ten upstreams each.
class ReadSource final : public UpstreamSource
{
public:
    // Words a judge that could not be asked for fetch()'s error, in its caller's language.
    using JudgeWords = std::function<std::string(const verify::JudgeFailure&)>;

    ReadSource(tester::FeedSource& feed, std::vector<feed::ProxyKind> kinds, tester::VerifiedReadOptions read,
        CheckSettings settings, JudgeWords judgeWords = {});
    common::Result<std::vector<UpstreamProxy>> fetch(std::stop_token stop) override;
    std::vector<bool> recheck(std::span<const UpstreamProxy> proxies, std::stop_token stop) override;

private:
    tester::FeedSource& m_feed;
    std::vector<feed::ProxyKind> m_kinds;
    tester::VerifiedReadOptions m_read;
    tester::LocationLookup m_lookup;
    JudgeWords m_judgeWords;
    VerifiedChecks m_checks;
};

} // namespace endpoint
