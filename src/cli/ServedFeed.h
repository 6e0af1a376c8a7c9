// The container norvane-cli serve publishes: held in memory with its validators, and rebuilt from
// its source file when that changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "cli/HttpDate.h"
#include "common/Result.h"

namespace cli {

class AccessLog;

// One version of the feed, as it goes out.
struct FeedCopy
{
    std::string bytes;
    std::string etag; // strong, quoted: the same bytes always get the same tag
    HttpTime modified; // when these bytes were first published
    std::string lastModified; // modified as HTTP writes it
};

// The feed being served. Readers take the current copy, writers hand over new bytes; a copy once
// taken never changes under its reader. Thread-safe.
class FeedHolder
{
public:
    // The copy to send; nullptr until the first replace().
    std::shared_ptr<const FeedCopy> current() const { return m_copy.load(std::memory_order_acquire); }

    // Publishes bytes as changed at modified (clamped to now). The same bytes as now keep the copy
    // that is out, tags and date included, so pollers are not sent them again.
    void replace(std::string bytes, HttpTime modified);

    // The strong tag for bytes.
    static std::string TagOf(std::string_view bytes);

private:
    std::mutex m_writers;
    std::atomic<std::shared_ptr<const FeedCopy>> m_copy;
};

// A .json file is a feed description, packed here; any other file must be a valid feed container.
class ServedFeed
{
public:
    ServedFeed(std::string path, FeedHolder& holder);
    ~ServedFeed();
    ServedFeed(const ServedFeed&) = delete;
    ServedFeed& operator=(const ServedFeed&) = delete;

    // Loads the file now into the holder. On failure what the holder has stays in service.
    common::Status load();

    // From now on looks at the file every interval, on a thread of its own, and loads it again
    // when it changed; the outcome goes to log. Ends with the object or stopWatching().
    void watch(AccessLog& log, std::chrono::milliseconds interval = kWatchInterval);
    void stopWatching();

    const std::string& path() const { return m_path; }
    // A .json feed's settings carry keyBase64 on a judge-key line (feed::WithJudgeKeyLine) from the
    // next load on; a container is served as it is.
    void setJudgeKey(std::string keyBase64) { m_judgeKey = std::move(keyBase64); }

    static constexpr std::chrono::milliseconds kWatchInterval { 500 };

private:
    using Stamp = std::pair<std::filesystem::file_time_type, std::uintmax_t>;

    Stamp stamp() const;
    common::Result<std::string> build() const;

    const std::string m_path;
    FeedHolder& m_holder;
    std::string m_judgeKey;
    Stamp m_stamp;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_watcher;
};

} // namespace cli
