// Where a pool keeps its proxies and sources. An interface, so that another engine can take the
// place of the one-file store when checkers on several machines share one pool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/Result.h"
#include "pool/PoolRecord.h"

namespace pool {

// A proxy as a source lists it.
struct ListedProxy
{
    std::string kind;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
};

enum class BodyKind {
    None, // the fetch failed: nothing is known of the source's proxies
    Unchanged, // the body is the one taken last time: its proxies are seen again
    Taken, // a new body: listed holds its proxies
};

// A source's fetch as the store records it: the source's fields after it (lastFetched, validators,
// counts, lastResult; fetches and failures already counted) and what the body said.
struct SourceFetch
{
    SourceRecord source;
    BodyKind body = BodyKind::None;
    std::vector<ListedProxy> listed;
};

// A proxy after its check; removed when it leaves the pool with it.
struct CheckWrite
{
    ProxyRecord record;
    bool passed = false;
    bool removed = false;
};

struct ProxyQuery
{
    // Only proxies with nextCheck at or before this; every proxy when absent.
    std::optional<TimeMs> dueAt;
};

// Errors are common::Error values; a store names the file or the engine in the message. Codes:
// IoError for a store that is busy (held by another process past the wait), read-only or full;
// Refused for a store of a newer schema than this program reads; Corruption for a file that is not
// a store. None of them changes what the store holds. Not thread-safe: one thread uses a store.
class PoolStore
{
public:
    virtual ~PoolStore() = default;

    // Adds a source, or gives the one already at location with its period set to periodMs.
    virtual common::Result<SourceRecord> addSource(const std::string& location, TimeMs periodMs, TimeMs now) = 0;
    virtual common::Result<std::vector<SourceRecord>> sources() = 0;
    // Writes a fetch in one transaction: the source's row; for a body taken every listed proxy added
    // (first and last seen now, due at once) or, when the pool holds it already, seen now, and the
    // listed set becomes the source's; for an unchanged body the source's set is seen now. Fills in
    // the counts of added and seen again, and returns the source as written.
    virtual common::Result<SourceRecord> recordFetch(const SourceFetch& fetch, TimeMs now) = 0;

    // The proxies the query asks for, those longest due first (by nextCheck, then id).
    virtual common::Result<std::vector<ProxyRecord>> proxies(const ProxyQuery& query) = 0;
    // Writes the checks of a batch in one transaction: each row's check fields, or its removal.
    // A row that is gone already is skipped.
    virtual common::Status writeChecks(std::span<const CheckWrite> checks) = 0;
    // Removes every proxy last seen before seenBefore; the number removed.
    virtual common::Result<std::int64_t> removeUnseen(TimeMs seenBefore) = 0;
    virtual common::Result<PoolTotals> totals() = 0;
    // The earliest nextCheck of any proxy; -1 when the pool is empty.
    virtual common::Result<TimeMs> nextCheckDue() = 0;
};

} // namespace pool
