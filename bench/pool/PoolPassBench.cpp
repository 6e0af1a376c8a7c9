// One full pass of a pool through its judge, timed: the pool as pool once --all checks it (the
// SQLite store, the Asio window, the verifier), or the same pass with its results discarded, so
// that bench/pool-pass can tell what the store's writes cost.
//
//   pool-pass-bench LIST JUDGE_URL WINDOW TIMEOUT_MS store|discard STORE_PATH [JUDGE_KEY]
//
// JUDGE_KEY, the judge's public key in base64, has every answer's signature checked too.
//
// Prints one JSON line: mode, seconds, due, checked, passed, window, maxRssMB.
#include "common/Base64.h"
#include "common/File.h"
#include "platform/FileLimit.h"
#include "platform/Signature.h"
#include "pool/Clock.h"
#include "pool/PoolPass.h"
#include "pool/Sources.h"
#include "pool/SqlitePoolStore.h"
#include "pool/WindowChecker.h"
#include "proxy/AsioProxyFetcher.h"
#include "verify/Verifier.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The store for reads, and nothing for the checks' writes.
class DiscardingStore final : public pool::PoolStore
{
public:
    explicit DiscardingStore(pool::PoolStore& inner)
        : m_inner(inner)
    {
    }
    common::Result<pool::SourceRecord> addSource(const std::string& l, pool::TimeMs p, pool::TimeMs now) override
    {
        return m_inner.addSource(l, p, now);
    }
    common::Result<std::vector<pool::SourceRecord>> sources() override { return m_inner.sources(); }
    common::Result<pool::SourceRecord> recordFetch(const pool::SourceFetch& f, pool::TimeMs now) override
    {
        return m_inner.recordFetch(f, now);
    }
    common::Result<std::vector<pool::ProxyRecord>> proxies(const pool::ProxyQuery& q) override
    {
        return m_inner.proxies(q);
    }
    // Reports success without looking at the span, so the pass carries on as if its results had
    // been kept, and the other methods go on answering from what the inner store already held.
    common::Status writeChecks(std::span<const pool::CheckWrite>) override { return common::Ok {}; }
    common::Result<std::int64_t> removeUnseen(pool::TimeMs seenBefore) override
    {
        return m_inner.removeUnseen(seenBefore);
    }
    common::Result<pool::PoolTotals> totals() override { return m_inner.totals(); }
    common::Result<pool::TimeMs> nextCheckDue() override { return m_inner.nextCheckDue(); }

private:
    // Borrowed, not owned: the inner store must outlive this wrapper. In main it does, since
    // opened is declared before discarding and so is destroyed after it.
    pool::PoolStore& m_inner;
};

int fail(const std::string& message)
{
    std::cerr << "pool-pass-bench: " << message << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7 && argc != 8)
        return fail("usage: pool-pass-bench LIST JUDGE_URL WINDOW TIMEOUT_MS store|discard STORE_PATH [JUDGE_KEY]");
    const std::string listPath = argv[1];
    const std::string judge = argv[2];
    const int window = std::stoi(argv[3]);
    const std::chrono::milliseconds timeout(std::stoi(argv[4]));
    const std::string mode = argv[5];
    const std::string storePath = argv[6];

    auto body = common::ReadWholeFile(listPath);
    if (!body)
        return fail(body.error().message);
    // The list is read and parsed before the store is opened, so a bad list ends the run with
    // STORE_PATH untouched.
    auto listed = pool::ParseSourceBody(*body);
    if (!listed)
        return fail(listed.error().message);
    auto opened = pool::OpenSqlitePool(storePath);
    if (!opened)
        return fail(opened.error().message);
    // The first star unwraps the result, the second the pointer inside it. The reference is used
    // until the end of main, so opened has to stay in scope.
    pool::PoolStore& sqlite = **opened;
    const pool::SystemClock clock;
    auto source = sqlite.addSource(listPath, 10 * 60 * 1000, clock.now());
    if (!source)
        return fail(source.error().message);
    // The fetch is put together by hand from the parsed file, with the record addSource returned.
    // It goes straight to sqlite before the clock starts, so both modes load the list the same way
    // and its cost is not timed.
    pool::SourceFetch fetch { *source, pool::BodyKind::Taken, listed->proxies };
    if (auto st = sqlite.recordFetch(fetch, clock.now()); !st)
        return fail(st.error().message);

    // Open sockets each take a descriptor, so a wide window could run into the default limit; it
    // is raised before the fetcher is made.
    platform::RaiseOpenFileLimit();
    auto fetcher = proxy::MakeProxyFetcher();
    verify::VerifyOptions verifyOptions;
    verifyOptions.judgeUrl = judge;
    verifyOptions.fetch.connectTimeout = timeout;
    // With TIMEOUT_MS 5000, connectTimeout is 5000 ms and totalTimeout 10000 ms.
    verifyOptions.fetch.totalTimeout = 2 * timeout;
    if (argc == 8) {
        auto spki = common::DecodeBase64(argv[7]);
        if (!spki)
            return fail("JUDGE_KEY is not base64");
        auto key = platform::LoadPublicKey(*spki);
        if (!key)
            return fail(key.error().message);
        verifyOptions.judgeKey = std::move(*key);
    }
    // Asked only once the URL, timeouts and optional key are set, because the call takes the same
    // options as the verifier. The verifier needs the address it yields, so without one the run
    // stops before any proxy is checked.
    const auto own = verify::AskJudge(*fetcher, verifyOptions).ownAddress;
    if (!own)
        return fail("the judge could not be asked");
    verify::Verifier verifier(*fetcher, verifyOptions, *own);
    tester::CheckOptions checkOptions;
    checkOptions.parallel = window;
    checkOptions.connectLimit = timeout;
    checkOptions.connectInFetcher = true;
    pool::WindowChecker checker(&verifier, checkOptions);

    DiscardingStore discarding(sqlite);
    // The cast gives both branches one type, so store refers to one of the two existing objects
    // and nothing is copied.
    pool::PoolStore& store = mode == "discard" ? static_cast<pool::PoolStore&>(discarding) : sqlite;
    pool::PassOptions options;
    options.all = true;
    // A steady clock, because a change of the system time during the pass would distort the
    // figure. Only RunPass lies between the two readings.
    const auto started = std::chrono::steady_clock::now();
    auto report = pool::RunPass(store, checker, clock, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!report)
        return fail(report.error().message);
    // The peak covers the whole process, setup included. Linux gives ru_maxrss in KiB, so 51200
    // prints as 50.0.
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // The casts make the counts match %lld whatever their integer type. The window is the one the
    // checker reports, not the argument.
    std::printf("{\"mode\": \"%s\", \"seconds\": %.3f, \"due\": %lld, \"checked\": %lld, \"passed\": %lld, "
                "\"window\": %d, \"maxRssMB\": %.1f}\n",
        mode.c_str(), seconds, static_cast<long long>(report->due), static_cast<long long>(report->checked),
        static_cast<long long>(report->passed), checker.window(), static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
