// The pool's sources: lists of proxies in a file or at an http(s) URL, in every form check reads,
// and other publishers' feeds, each fetched again on its own period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/Result.h"
#include "pool/Clock.h"
#include "pool/PoolStore.h"

namespace pool {

constexpr TimeMs kDefaultSourcePeriodMs = 10 * 60 * 1000;
// A body past this is refused before it is parsed: a list of check's largest size fits.
constexpr std::size_t kMaxSourceBytes = std::size_t(32) << 20;

struct SourceBody
{
    std::vector<ListedProxy> proxies;
    std::int32_t refused = 0; // lines that are no proxy
    bool tooMany = false; // more proxies than a list holds; those past the bound are left out
};

// A body's proxies: a feed container (it starts with 'J' 'X') gives both its tables; anything else is
// read as a list, as check reads one (http where a line names no kind). A container that fails to
// unpack or validate is Corruption with the reason.
common::Result<SourceBody> ParseSourceBody(common::ByteView body);

// Due when never fetched or when its period has passed since the last attempt.
bool SourceDue(const SourceRecord& source, TimeMs now);

struct FetchRequest
{
    std::string location;
    std::string etag {}; // sent back as If-None-Match when not empty
    std::string lastModified {}; // sent back as If-Modified-Since when not empty
    std::size_t maxBytes = kMaxSourceBytes;
    std::stop_token stop {};
};

struct FetchAnswer
{
    bool notModified = false; // the body is the one fetched last time
    common::Bytes body;
    std::string etag;
    std::string lastModified;
};

// Fetches a source's body. Thread-safe.
class SourceFetcher
{
public:
    virtual ~SourceFetcher() = default;
    // A down, slow or oversized source fails with its reason (the location named).
    virtual common::Result<FetchAnswer> fetch(const FetchRequest& request) = 0;
};

struct SourceRun
{
    SourceRecord source; // as written after the fetch
    bool failed = false;
};

// Fetches every source that is due (every source with force), records each fetch, and returns what
// it did. A source that fails is counted and skipped; only a store error ends the run.
common::Result<std::vector<SourceRun>> FetchSources(PoolStore& store, SourceFetcher& fetcher, const Clock& clock,
    bool force = false, std::stop_token stop = {});

// The next time a source is due, or 0 without sources.
TimeMs NextSourceDue(const std::vector<SourceRecord>& sources);

} // namespace pool
