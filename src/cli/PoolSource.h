// The endpoint's upstreams from a pool store: its best proxies, proved again through the judge.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/Result.h"
#include "endpoint/Keeper.h"
#include "endpoint/VerifiedSources.h"

namespace cli {

// Whether path holds an SQLite database (a pool store) rather than a list of proxies.
bool IsPoolStoreFile(const std::string& path);

// Fails when this build has no pool store.
common::Result<std::unique_ptr<endpoint::UpstreamSource>> MakePoolSource(
    std::string path, std::optional<feed::ProxyKind> only, endpoint::CheckSettings settings);

} // namespace cli
