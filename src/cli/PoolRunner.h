// A pool at work: its store, the judge it checks through, its sources' fetcher and its window of
// checks. pool run and once drive one in the foreground, serve --pool on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/ProxyFetcher.h"
#include "platform/Signature.h"
#include "pool/PoolPass.h"
#include "pool/PoolStore.h"
#include "pool/Sources.h"

namespace pool {
class WindowChecker;
}
namespace verify {
class Verifier;
}

namespace cli {

inline constexpr std::string_view kDefaultPoolFile = "Norvane.pool";
inline constexpr std::int32_t kDefaultPoolWindow = 2000;

struct PoolRunOptions
{
    std::string poolPath = std::string(kDefaultPoolFile);
    std::string judge; // an http URL; checks then prove forwarding through it
    // The key the judge signs its answers with; null: only the nonce is checked.
    std::shared_ptr<const platform::SignatureVerifier> judgeKey;
    bool connectOnly = false; // a connect is a pass: no judge is asked
    bool tunnel = false;
    std::int32_t parallel = kDefaultPoolWindow; // checks at once, as far as the open-file limit allows
    std::size_t reservedFiles = 64; // open files kept for other work
    std::chrono::milliseconds timeout { 3000 };
    pool::SchedulePolicy policy;
};

class PoolRunner
{
public:
    // Opens the store and, unless connectOnly, asks the judge for our own address; the error
    // says which failed.
    static common::Result<std::unique_ptr<PoolRunner>> Open(const PoolRunOptions& options);
    ~PoolRunner();

    pool::PoolStore& store() { return *m_store; }
    const pool::Clock& clock() const { return m_clock; }
    const PoolRunOptions& options() const { return m_options; }
    std::int32_t window() const;

    common::Result<std::vector<pool::SourceRun>> fetchSources(bool force, std::stop_token stop = {});
    common::Result<pool::PassReport> pass(bool all, std::stop_token stop = {}, const pool::PassObserver& observer = {});
    // When the next source or proxy is due (now when something is due already), or nothing with
    // neither sources nor proxies.
    common::Result<std::optional<pool::TimeMs>> nextDue();

private:
    PoolRunner() = default;

    PoolRunOptions m_options;
    pool::SystemClock m_clock;
    std::unique_ptr<pool::PoolStore> m_store;
    std::unique_ptr<pool::SourceFetcher> m_sources;
    std::unique_ptr<platform::ProxyFetcher> m_fetcher;
    std::unique_ptr<verify::Verifier> m_verifier;
    std::unique_ptr<pool::WindowChecker> m_checker;
};

struct ParsedArgs;
// The check options pool run and once and serve --pool share: --pool, --tunnel, --connect-only
// (unless serving), --parallel, --timeout, --recheck MIN (or Ns), --drop-after, and with withJudge
// the judge (JudgeFromSettings) and its key (JudgeKeyFromSettings). Nothing, with message set, for a bad one.
std::optional<PoolRunOptions> ReadPoolRunOptions(const ParsedArgs& parsed, bool withJudge, std::string& message);

// "12 due, 12 checked, 3 passed, 2 removed (1 unseen)".
std::string DescribePass(const pool::PassReport& report);

} // namespace cli
