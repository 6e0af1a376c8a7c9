#include "tester/TestBatch.h"

#include <memory>
#include <vector>

#include "tester/Pause.h"

namespace tester {
namespace {

BatchProgress progressOf(const std::vector<std::unique_ptr<JXScanPort>>& probes, std::int32_t polls)
{
    BatchProgress progress;
    progress.count = static_cast<std::int32_t>(probes.size());
    progress.polls = polls;
    for (const auto& probe : probes) {
        if (probe->running.load(std::memory_order_acquire))
            continue;
        ++progress.finished;
        if (probe->entry.status == psConnected)
            ++progress.connected;
    }
    return progress;
}

bool anyRunning(const std::vector<std::unique_ptr<JXScanPort>>& probes)
{
    for (const auto& probe : probes)
        if (probe->running.load(std::memory_order_acquire))
            return true;
    return false;
}

} // namespace

void TestBatch(
    ProxyEntry* rows, std::int32_t count, const BatchPump& pump, const BatchOptions& options, std::stop_token cancel)
{
    if (rows == nullptr || count <= 0)
        return;

    // The probes' destructors stop and join whatever still runs when this vector goes, so every
    // way out of here, an exception from the pump included, leaves no thread or socket behind.
    std::vector<std::unique_ptr<JXScanPort>> probes;
    probes.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        probes.push_back(std::make_unique<JXScanPort>(options.probe));

    std::int32_t started = 0;
    for (; started < count && !cancel.stop_requested(); ++started) {
        probes[started]->entry = rows[started];
        probes[started]->Start();
        PauseFor(options.startSpacing, cancel);
    }

    std::int32_t polls = 0;
    while (!cancel.stop_requested()) {
        PauseFor(options.pollInterval, cancel);
        if (pump)
            pump(progressOf(probes, polls));
        if (!anyRunning(probes))
            break;
        if (++polls >= options.maxPolls)
            break;
    }

    for (auto& probe : probes)
        probe->Stop();

    // Probes never started (the batch was cancelled first) have nothing to report.
    for (std::int32_t i = 0; i < started; ++i) {
        rows[i].elapsedMs = probes[i]->entry.elapsedMs;
        rows[i].status = probes[i]->entry.status;
    }
}

} // namespace tester
