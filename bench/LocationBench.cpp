// Location lookups, the region search and the open of two real-size databases: the real one named
// by NORVANE_LOCDB (bench/location-speed builds it from Debian's tor-geoipdb table) and a synthetic
// city-level one built in memory (SyntheticLocations.h). Each lookup benchmark has its floor
// beside it: a plain std::upper_bound over a sorted array of the same range starts, same keys.
#include "SyntheticLocations.h"
#include "net/LocationDatabase.h"
#include "net/RegionSearch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

enum Which : int { kReal = 0, kSynthetic = 1 };

const char* DatabasePath()
{
    return std::getenv("NORVANE_LOCDB");
}

common::Bytes RealBytes()
{
    const char* path = DatabasePath();
    if (path == nullptr)
        return {};
    auto loaded = net::LocationDatabase::Load(path);
    return loaded ? common::Bytes(loaded->bytes().begin(), loaded->bytes().end()) : common::Bytes();
}

const common::Bytes& Bytes(int which)
{
    static const common::Bytes real = RealBytes();
    static const common::Bytes synthetic = bench_support::MakeSyntheticDatabase().bytes;
    return which == kReal ? real : synthetic;
}

// The bytes as LocationDatabase::Load holds a file: in a buffer on huge pages.
common::FileBuffer AsLoaded(const common::Bytes& bytes)
{
    common::FileBuffer buffer(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    return buffer;
}

// Opened once per kind for all lookups; nullptr when the real one is not there.
const net::LocationDatabase* Database(int which)
{
    static const net::LocationDatabase* dbs[2] = {nullptr, nullptr};
    static bool opened[2] = {false, false};
    if (!opened[which]) {
        opened[which] = true;
        if (!Bytes(which).empty())
            dbs[which] = new net::LocationDatabase(AsLoaded(Bytes(which)));
    }
    return dbs[which];
}

bool Skip(benchmark::State& state, int which)
{
    if (Database(which) != nullptr)
        return false;
    state.SkipWithError(DatabasePath() == nullptr
            ? "set NORVANE_LOCDB to a location database (bench/location-speed builds one)"
            : "NORVANE_LOCDB does not name a loadable location database");
    return true;
}

void Label(benchmark::State& state, int which)
{
    const auto* db = Database(which);
    state.SetLabel(which == kReal ? "real" : "synthetic");
    state.counters["ranges"] = static_cast<double>(db->entryCount());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

const std::vector<std::uint32_t>& RandomKeys()
{
    static const std::vector<std::uint32_t> keys = [] {
        std::mt19937 rng(20240601);
        std::vector<std::uint32_t> k(1 << 20);
        for (auto& v : k)
            v = rng();
        return k;
    }();
    return keys;
}

// The floor: the greatest start not above the key, by std::upper_bound over the bare starts.
// Runs lookup(key) over the random keys, one a lookup.
template <typename Lookup>
void RunLookups(benchmark::State& state, int which, Lookup&& lookup)
{
    const auto& keys = RandomKeys();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lookup(keys[i++ & (keys.size() - 1)]));
    Label(state, which);
}

void BM_UpperBoundFloor(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    if (Skip(state, which))
        return;
    const auto* db = Database(which);
    std::vector<std::uint32_t> starts(db->entryCount());
    for (std::size_t i = 0; i < starts.size(); ++i)
        starts[i] = db->startAddress(i);
    RunLookups(state, which, [&](std::uint32_t key) { return std::upper_bound(starts.begin(), starts.end(), key); });
}
BENCHMARK(BM_UpperBoundFloor)->Arg(kReal)->Arg(kSynthetic);

// The process-wide lookup the windows and the read command call.
void BM_LookupLocation(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    if (Skip(state, which))
        return;
    net::SetLocationDatabase(net::LocationDatabase(AsLoaded(Bytes(which))));
    RunLookups(state, which, [](std::uint32_t key) { return net::LookupLocation(key); });
    state.counters["indexed"] = net::LoadedLocationDatabase()->indexed() ? 1 : 0;
    net::FreeLocationDatabase();
}
BENCHMARK(BM_LookupLocation)->Arg(kReal)->Arg(kSynthetic);

// The file's own index, as a database that did not build the in-memory one searches it.
void BM_LookupThroughFileIndex(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    if (Skip(state, which))
        return;
    const auto* db = Database(which);
    RunLookups(state, which, [db](std::uint32_t key) {
        const auto index = db->findEntry(key);
        return index ? db->record(*index) : std::nullopt;
    });
}
BENCHMARK(BM_LookupThroughFileIndex)->Arg(kReal)->Arg(kSynthetic);

// Building the in-memory index: the open's cost beyond reading the file, and its memory.
void BM_OpenIndex(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    if (Skip(state, which))
        return;
    std::size_t extra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        common::Bytes copy = Bytes(which);
        state.ResumeTiming();
        const net::LocationDatabase db(std::move(copy));
        extra = db.indexBytes();
        benchmark::DoNotOptimize(db.indexed());
    }
    Label(state, which);
    state.counters["indexBytes"] = static_cast<double>(extra);
    state.counters["fileBytes"] = static_cast<double>(Bytes(which).size());
}
BENCHMARK(BM_OpenIndex)->Arg(kReal)->Arg(kSynthetic)->Unit(benchmark::kMillisecond);

void BM_SearchRegionChina(benchmark::State& state)
{
    if (Skip(state, kReal))
        return;
    const std::string china = common::Utf8ToGbk("中国").value_or("");
    std::size_t lines = 0;
    for (auto _ : state) {
        std::vector<std::string> out;
        (void)net::SearchRegion(Database(kReal), china, out);
        lines = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_SearchRegionChina)->Unit(benchmark::kMillisecond);

// The synthetic database's distinct texts, for the record.
void BM_SyntheticShape(benchmark::State& state)
{
    static const auto shape = bench_support::MakeSyntheticDatabase();
    for (auto _ : state)
        benchmark::DoNotOptimize(shape.ranges);
    state.counters["ranges"] = static_cast<double>(shape.ranges);
    state.counters["distinctTexts"] = static_cast<double>(shape.distinctTexts);
    state.counters["fileBytes"] = static_cast<double>(shape.bytes.size());
}
BENCHMARK(BM_SyntheticShape)->Iterations(1);

} // namespace
