#include "cli/PoolRunner.h"

#include "cli/CliTexts.h"
#include "cli/KeyFile.h"
#include "cli/VerifyArgs.h"
#include "common/Ipv4.h"
#include "net/LocationDatabase.h"
#include "platform/FileLimit.h"
#include "pool/SourceFetchers.h"
#include "pool/SqlitePoolStore.h"
#include "pool/WindowChecker.h"
#include "proxy/AsioProxyFetcher.h"
#include "verify/Verifier.h"

#include <algorithm>

namespace cli {

common::Result<std::unique_ptr<PoolRunner>> PoolRunner::Open(const PoolRunOptions& options)
{
    std::unique_ptr<PoolRunner> runner(new PoolRunner());
    runner->m_options = options;
    auto store = pool::OpenSqlitePool(options.poolPath);
    if (!store)
        return store.error();
    runner->m_store = std::move(*store);
    runner->m_sources = pool::MakeSourceFetcher(platform::MakeHttpClient());

    tester::CheckOptions window;
    // Every check is a socket: the window fits what the system lets us open, less the store's, the
    // sources' and (serving) the publisher's own files.
    const std::size_t files = platform::RaiseOpenFileLimit();
    const std::size_t fits = files > options.reservedFiles + 16 ? files - options.reservedFiles : 16;
    window.parallel = static_cast<std::int32_t>(std::min<std::size_t>(options.parallel, fits));
    window.connectLimit = options.timeout;
    // Connects in the fetcher's event loop: no thread per check, however wide the window.
    window.connectInFetcher = true;
    runner->m_fetcher = proxy::MakeProxyFetcher();
    verify::VerifyOptions verifyOptions;
    verifyOptions.judgeUrl = options.judge;
    verifyOptions.tunnel = options.tunnel;
    verifyOptions.connectOnly = options.connectOnly;
    verifyOptions.judgeKey = options.judgeKey;
    verifyOptions.fetch.connectTimeout = options.timeout;
    verifyOptions.fetch.totalTimeout = 2 * options.timeout;
    std::string ownAddress;
    if (!options.connectOnly) {
        verify::JudgeQuestion asked = verify::AskJudge(*runner->m_fetcher, verifyOptions);
        if (!asked.ownAddress)
            return common::MakeError(asked.failure.trouble == verify::JudgeTrouble::NoJudgeUrl
                    ? common::ErrorCode::InvalidArgument
                    : common::ErrorCode::Network,
                JudgeFailureReason(asked.failure), static_cast<std::int32_t>(asked.failure.trouble));
        ownAddress = *asked.ownAddress;
    }
    runner->m_verifier = std::make_unique<verify::Verifier>(*runner->m_fetcher, verifyOptions, ownAddress);
    runner->m_checker = std::make_unique<pool::WindowChecker>(
        runner->m_verifier.get(), window, [](std::uint32_t ipKey) { return std::string(net::LookupLocation(ipKey)); });
    return runner;
}

PoolRunner::~PoolRunner() = default;

std::int32_t PoolRunner::window() const
{
    return m_checker->window();
}

common::Result<std::vector<pool::SourceRun>> PoolRunner::fetchSources(bool force, std::stop_token stop)
{
    return pool::FetchSources(*m_store, *m_sources, m_clock, force, stop);
}

common::Result<pool::PassReport> PoolRunner::pass(bool all, std::stop_token stop, const pool::PassObserver& observer)
{
    pool::PassOptions options;
    options.all = all;
    options.policy = m_options.policy;
    return pool::RunPass(*m_store, *m_checker, m_clock, options, stop, observer);
}

common::Result<std::optional<pool::TimeMs>> PoolRunner::nextDue()
{
    auto sources = m_store->sources();
    if (!sources)
        return sources.error();
    auto proxies = m_store->nextCheckDue();
    if (!proxies)
        return proxies.error();
    std::optional<pool::TimeMs> next;
    if (const pool::TimeMs s = pool::NextSourceDue(*sources); s != 0)
        next = s;
    if (*proxies >= 0)
        next = next ? std::min(*next, *proxies) : *proxies;
    return next;
}

std::optional<PoolRunOptions> ReadPoolRunOptions(const ParsedArgs& parsed, bool withJudge, std::string& message)
{
    PoolRunOptions options;
    options.poolPath = parsed.value("--pool").value_or(std::string(kDefaultPoolFile));
    options.connectOnly = parsed.has("--connect-only");
    options.tunnel = parsed.has("--tunnel");
    if (options.connectOnly && (parsed.has("--judge") || parsed.has("--judge-key") || options.tunnel)) {
        message = "--connect-only asks no judge: --judge, --judge-key and --tunnel do not go with it";
        return std::nullopt;
    }
    const auto parallel = boundedOption(parsed, "--parallel", kDefaultPoolWindow, 1, tester::kMaxWindow, message);
    const auto timeout = boundedOption(parsed, "--timeout", kDefaultTimeoutMs, kMinTimeoutMs, kMaxTimeoutMs, message);
    const auto dropAfter = boundedOption(parsed, "--drop-after", 3, 1, 1000, message);
    if (!parallel || !timeout || !dropAfter)
        return std::nullopt;
    // Minutes, or seconds with an s: a test or a demo does not wait minutes for a pass.
    std::string recheck = parsed.value("--recheck").value_or("5");
    const bool seconds = !recheck.empty() && recheck.back() == 's';
    if (seconds)
        recheck.pop_back();
    const auto amount = common::ParseDecimal(recheck, seconds ? 86400 : 1440);
    if (!amount || *amount == 0) {
        message = "--recheck is minutes from 1 to 1440, or seconds from 1s to 86400s";
        return std::nullopt;
    }
    options.policy.recheckMs = static_cast<pool::TimeMs>(*amount) * (seconds ? 1000 : 60 * 1000);
    options.parallel = *parallel;
    options.timeout = std::chrono::milliseconds(*timeout);
    options.policy.dropAfterFailures = *dropAfter;
    if (withJudge && !options.connectOnly) {
        auto judge = JudgeFromSettings(parsed.value("--judge").value_or(""));
        if (!judge) {
            message = judge.error().message;
            return std::nullopt;
        }
        options.judge = *judge;
        auto key = JudgeKeyFromSettings(parsed.value("--judge-key").value_or(""));
        if (!key) {
            message = key.error().message;
            return std::nullopt;
        }
        options.judgeKey = *key;
    }
    return options;
}

std::string DescribePass(const pool::PassReport& report)
{
    std::string text = std::to_string(report.due) + " due, " + std::to_string(report.checked) + " checked, "
        + std::to_string(report.passed) + " passed, " + std::to_string(report.removed + report.removedUnseen)
        + " removed";
    if (report.removedUnseen > 0)
        text += " (" + std::to_string(report.removedUnseen) + " unseen for too long)";
    if (report.stopped)
        text += "; stopped";
    return text;
}

} // namespace cli
