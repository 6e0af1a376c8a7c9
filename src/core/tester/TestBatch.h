// One batch of connect probes: start them one after another, poll, stop the stragglers, collect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "tester/Jxscanport.h"
#include "tester/ProxyEntry.h"

namespace tester {

// Where a batch stands, for the front end's pump (a progress line, a responsive window).
struct BatchProgress
{
    std::int32_t count = 0; // probes in the batch
    std::int32_t finished = 0; // probes no longer running
    std::int32_t connected = 0; // finished probes with psConnected
    std::int32_t polls = 0; // polls done so far
};

// Called after every poll's sleep, on the calling thread: the GUI processes its window messages
// here, the CLI prints a progress line. It may request the batch's stop token. It may throw; the
// batch then stops its probes and lets the exception through.
using BatchPump = std::function<void(const BatchProgress&)>;

struct BatchOptions
{
    std::chrono::milliseconds startSpacing { 5 };
    std::chrono::milliseconds pollInterval { 20 };
    std::int32_t maxPolls = 150;
    ProbeOptions probe;
};

// Probes rows[0..count) at once and writes each row's elapsedMs and then status from its probe;
// no other field changes. Probes still running after maxPolls polls, or when cancel is requested,
// are stopped (psStopped, elapsedMs 0). However it is left, an exception included, every probe is
// stopped and destroyed before it returns; rows whose outcome was not copied back keep the status
// they came with. A row with psPending after return had no thread.
// Not thread-safe; cancel may be requested from any thread.
void TestBatch(ProxyEntry* rows, std::int32_t count, const BatchPump& pump, const BatchOptions& options = {},
    std::stop_token cancel = {});

} // namespace tester
