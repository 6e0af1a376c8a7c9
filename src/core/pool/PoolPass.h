// One pass of the pool: every proxy that is due (or every proxy) checked once in the checker's
// window, the results written in batches, leavers taken out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

#include "common/Result.h"
#include "pool/Clock.h"
#include "pool/PoolChecker.h"
#include "pool/PoolStore.h"
#include "pool/Schedule.h"

namespace pool {

struct PassOptions
{
    bool all = false; // every proxy, due or not
    SchedulePolicy policy;
    // Results are written in one transaction per batch: when this many are waiting, or when the
    // oldest waiting one is flushMs old, and at the end.
    std::size_t batchSize = 1000;
    TimeMs flushMs = 1000;
};

struct PassProgress
{
    std::int64_t due = 0; // proxies the pass takes
    std::int64_t finished = 0;
    std::int64_t passed = 0;
    std::int32_t inFlight = 0;
};

struct PassReport
{
    std::int64_t due = 0;
    std::int64_t checked = 0; // results written
    std::int64_t passed = 0;
    std::int64_t removed = 0; // left for failing and never passing
    std::int64_t removedUnseen = 0; // left for no source listing them
    struct KindCounts
    {
        std::int64_t checked = 0;
        std::int64_t passed = 0;
    };
    std::map<std::string, KindCounts> byKind; // results written, by proxy kind
    bool stopped = false; // stop came before every due proxy was checked
    TimeMs started = 0;
    TimeMs ended = 0;
};

using PassObserver = std::function<void(const PassProgress&)>;

// Runs a pass. Once stop is requested no new check starts; those in flight finish and are written.
// A store error ends the pass (checks in flight are dropped) and is returned; what was written
// before it stays. observer is called from the checker's pump and after each batch.
common::Result<PassReport> RunPass(PoolStore& store, PoolChecker& checker, const Clock& clock,
    const PassOptions& options, std::stop_token stop = {}, const PassObserver& observer = {});

} // namespace pool
