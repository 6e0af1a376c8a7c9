// The pool store in one SQLite file (docs/formats/pool.md): WAL, a versioned schema migrated
// forward on open, each write one transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/Result.h"
#include "pool/PoolStore.h"

namespace pool {

// The schema this program writes; a store of a newer one is refused untouched.
constexpr std::int32_t kSchemaVersion = 1;
// PRAGMA application_id of a pool: "NVPL".
constexpr std::int32_t kApplicationId = 0x4E56504C;

struct SqliteOptions
{
    // How long a write waits for another process's transaction before the store is "in use".
    std::chrono::milliseconds busyTimeout { 5000 };
    // Pages the file may grow to; 0 leaves SQLite's own bound. (Tests fill a store with it.)
    std::int64_t maxPageCount = 0;
};

// Opens the store at path, creating it when there is no file (or an empty one). Fails, changing
// nothing, for a file that is not a pool (Corruption), a pool of a newer schema (Refused), and a
// file that is read-only, held by another process past the wait, or on a full disk (IoError);
// every message names path.
common::Result<std::unique_ptr<PoolStore>> OpenSqlitePool(const std::string& path, const SqliteOptions& options = {});

} // namespace pool
