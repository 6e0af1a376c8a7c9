// The options read and check share: --kind, and for verification --verify, --judge, --parallel,
// --tunnel, --timeout.
#pragma once

#include "cli/Command.h"
#include "common/Result.h"
#include "feed/Feed.h"
#include "platform/ProxyFetcher.h"
#include "tester/CheckWindow.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace cli {

// Their entries for parseCommand's option list, less --rounds (read's alone).
#define NORVANE_VERIFY_OPTIONS                                                                               \
    {"--verify", false}, {"--judge", true}, {"--judge-key", true}, {"--parallel", true}, {"--tunnel", false},      \
        {"--timeout", true}

constexpr std::int32_t kDefaultTimeoutMs = 3000;
constexpr std::int32_t kMinTimeoutMs = 100;
constexpr std::int32_t kMaxTimeoutMs = 60000;

struct VerifyArgs
{
    bool verify = false;
    std::string judge; // --judge, checked to be an http URL; empty when not given
    std::string judgeKey; // --judge-key as given (a key or a file's name); empty when not given
    std::int32_t parallel = tester::kDefaultParallel;
    bool tunnel = false;
    // The connect probe's limit and the fetch's connect limit; the whole fetch gets twice this.
    std::chrono::milliseconds timeout { kDefaultTimeoutMs };

    void apply(tester::CheckOptions& window, platform::ProxyFetchOptions& fetch) const;
};

// --kind socks5|http, http when absent; nothing for any other value.
std::optional<feed::ProxyKind> kindOption(const ParsedArgs& parsed);

// A decimal option's value in min..max (fallback when absent), or nothing with message set.
std::optional<std::int32_t> boundedOption(const ParsedArgs& parsed, std::string_view name, std::int32_t fallback,
    std::int32_t min, std::int32_t max, std::string& message);

// The verify options of parsed, or nothing with a usage message; --parallel up to maxParallel. Without --verify they are refused,
// except --parallel and --timeout when windowAlone (a connect-only window still has both).
std::optional<VerifyArgs> readVerifyArgs(const ParsedArgs& parsed, bool windowAlone, std::string& message,
    std::int32_t maxParallel = tester::kMaxParallel);

// Files a window of checks leaves to the rest of the process: standard streams, the event loop's
// own, the location database, a settings file read meanwhile.
constexpr std::size_t kWindowReservedFiles = 32;

// Lowers window.parallel to what the open-file limit leaves room for, one socket a check, after
// raising the soft limit to the hard one; says so on err when it lowered it. Returns the limit.
std::size_t FitWindowToFileLimit(tester::CheckOptions& window, std::ostream& err);

// The message of a window that ended with no socket to be had (WindowEnd::NoSocket).
std::string NoSocketMessage(std::size_t fileLimit);

// --judge when given, else what the settings file in the current directory names, else the judge
// beside its data URL (or beside the default one without a settings file).
common::Result<std::string> JudgeFromSettings(const std::string& option);

} // namespace cli
