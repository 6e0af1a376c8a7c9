#include "pool/PoolPass.h"

#include <optional>
#include <vector>

namespace pool {

common::Result<PassReport> RunPass(PoolStore& store, PoolChecker& checker, const Clock& clock,
    const PassOptions& options, std::stop_token stop, const PassObserver& observer)
{
    PassReport report;
    report.started = clock.now();
    auto unseen = store.removeUnseen(report.started - options.policy.unseenMs);
    if (!unseen)
        return unseen.error();
    report.removedUnseen = *unseen;

    ProxyQuery query;
    if (!options.all)
        query.dueAt = report.started;
    auto due = store.proxies(query);
    if (!due)
        return due.error();
    std::vector<ProxyRecord>& records = *due;
    report.due = static_cast<std::int64_t>(records.size());

    PassProgress progress;
    progress.due = report.due;
    std::vector<CheckWrite> batch;
    TimeMs oldest = 0;
    std::optional<common::Error> failed;
    const auto flush = [&]() {
        if (batch.empty())
            return true;
        if (auto st = store.writeChecks(batch); !st) {
            failed = st.error();
            return false;
        }
        for (const CheckWrite& write : batch) {
            auto& kind = report.byKind[write.record.kind];
            ++kind.checked;
            kind.passed += write.passed ? 1 : 0;
            ++report.checked;
            report.passed += write.passed ? 1 : 0;
            report.removed += write.removed ? 1 : 0;
        }
        batch.clear();
        if (observer)
            observer(progress);
        return true;
    };

    std::size_t next = 0;
    const PoolCheckSource source = [&]() -> std::optional<PoolCheck> {
        if (next >= records.size() || stop.stop_requested())
            return std::nullopt;
        const ProxyRecord& r = records[next];
        PoolCheck check { next, r.kind, r.host, r.port, r.user, r.password };
        ++next;
        return check;
    };
    const PoolCheckSink sink = [&](const PoolCheckResult& result) {
        if (failed)
            return false;
        if (result.id >= records.size())
            return true;
        ProxyRecord& record = records[result.id];
        const TimeMs now = clock.now();
        CheckWrite write;
        write.passed = result.passed;
        write.removed = ApplyCheck(record, result, now, options.policy);
        write.record = record;
        if (batch.empty())
            oldest = now;
        batch.push_back(std::move(write));
        ++progress.finished;
        progress.passed += result.passed ? 1 : 0;
        if (batch.size() >= options.batchSize || now - oldest >= options.flushMs)
            return flush();
        return true;
    };
    const PoolCheckPump pump = [&](std::int32_t inFlight) {
        progress.inFlight = inFlight;
        // A pass that waits on slow proxies still writes what has come in.
        if (!batch.empty() && clock.now() - oldest >= options.flushMs)
            flush();
        if (observer)
            observer(progress);
    };
    checker.run(source, sink, pump);
    if (!failed)
        flush();
    if (failed)
        return *failed;
    report.stopped = next < records.size();
    report.ended = clock.now();
    return report;
}

} // namespace pool
