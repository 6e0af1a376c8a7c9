// Location lookups, the region search and the load of a real-size database. The database comes
// from the path in NORVANE_LOCDB (bench/fetch-ip-dataset builds one from a public data set).
#include "net/LocationDatabase.h"
#include "net/RegionSearch.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const char* DatabasePath()
{
    return std::getenv("NORVANE_LOCDB");
}

// Loaded once for all lookups; nullptr when NORVANE_LOCDB is unset or does not load.
const net::LocationDatabase* Database()
{
    static const net::LocationDatabase* db = [] {
        const char* path = DatabasePath();
        if (path == nullptr)
            return static_cast<net::LocationDatabase*>(nullptr);
        auto loaded = net::LocationDatabase::Load(path);
        return loaded ? new net::LocationDatabase(std::move(*loaded)) : nullptr;
    }();
    return db;
}

bool Skip(benchmark::State& state)
{
    if (Database() != nullptr)
        return false;
    state.SkipWithError(DatabasePath() == nullptr
            ? "set NORVANE_LOCDB to a location database (bench/fetch-ip-dataset builds one)"
            : "NORVANE_LOCDB does not name a loadable location database");
    return true;
}

std::vector<std::uint32_t> RandomKeys()
{
    std::mt19937 rng(20240601);
    std::vector<std::uint32_t> keys(1 << 20);
    for (auto& k : keys)
        k = rng();
    return keys;
}

void BM_LookupIntoBuffer(benchmark::State& state)
{
    if (Skip(state))
        return;
    const auto* db = Database();
    const auto keys = RandomKeys();
    char text[net::kLocationTextSize];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->lookup(keys[i++ & (keys.size() - 1)], text, sizeof text));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LookupIntoBuffer);

void BM_LookupLocation(benchmark::State& state)
{
    if (Skip(state))
        return;
    net::SetLocationDatabase(net::LocationDatabase(std::vector<std::uint8_t>(Database()->bytes().begin(),
        Database()->bytes().end())));
    const auto keys = RandomKeys();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(net::LookupLocation(keys[i++ & (keys.size() - 1)]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    net::FreeLocationDatabase();
}
BENCHMARK(BM_LookupLocation);

void BM_SearchRegionChina(benchmark::State& state)
{
    if (Skip(state))
        return;
    std::size_t lines = 0;
    for (auto _ : state) {
        std::vector<std::string> out;
        net::SearchRegion(Database(), "中国", out);
        lines = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_SearchRegionChina)->Unit(benchmark::kMillisecond);

void BM_LoadWholeFile(benchmark::State& state)
{
    if (Skip(state))
        return;
    for (auto _ : state) {
        auto db = net::LocationDatabase::Load(DatabasePath());
        benchmark::DoNotOptimize(db.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Database()->bytes().size()));
}
BENCHMARK(BM_LoadWholeFile)->Unit(benchmark::kMillisecond);

} // namespace
