#include "cli/ServedFeed.h"

#include <cstdio>

#include "cli/AccessLog.h"
#include "cli/FeedJson.h"
#include "common/File.h"
#include "feed/Feed.h"
#include "feed/LzwCodec.h"
#include "feed/SettingsFile.h"

namespace cli {

namespace {

HttpTime nowSeconds()
{
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

} // namespace

std::string FeedHolder::TagOf(std::string_view bytes)
{
    // FNV-1a, 64 bits, and the length: a tag names bytes, it does not guard them.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    char text[48];
    std::snprintf(text, sizeof text, "\"%016llx-%llx\"", static_cast<unsigned long long>(hash),
        static_cast<unsigned long long>(bytes.size()));
    return text;
}

void FeedHolder::replace(std::string bytes, HttpTime modified)
{
    std::lock_guard lock(m_writers);
    const auto old = current();
    if (old && old->bytes == bytes)
        return;
    auto copy = std::make_shared<FeedCopy>();
    copy->etag = TagOf(bytes);
    copy->bytes = std::move(bytes);
    copy->modified = std::min(modified, nowSeconds());
    copy->lastModified = FormatHttpDate(copy->modified);
    m_copy.store(std::move(copy), std::memory_order_release);
}

ServedFeed::ServedFeed(std::string path, FeedHolder& holder)
    : m_path(std::move(path))
    , m_holder(holder)
{
}

ServedFeed::~ServedFeed()
{
    stopWatching();
}

common::Status ServedFeed::load()
{
    // Taken before reading, so a change during the read is picked up by the next look.
    m_stamp = stamp();
    auto built = build();
    if (!built)
        return built.error();
    HttpTime modified = nowSeconds();
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(m_path, ec);
    if (!ec)
        modified = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
    m_holder.replace(std::move(*built), modified);
    return common::Ok {};
}

void ServedFeed::watch(AccessLog& log, std::chrono::milliseconds interval)
{
    stopWatching();
    m_stopping = false;
    m_watcher = std::thread([this, &log, interval] {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, interval, [this] { return m_stopping; })) {
            if (stamp() == m_stamp)
                continue;
            if (auto st = load(); !st)
                log.line("norvane-cli: " + st.error().message + " (still serving the previous feed)");
            else
                log.line("repacked " + m_path);
        }
    });
}

void ServedFeed::stopWatching()
{
    if (!m_watcher.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_watcher.join();
}

ServedFeed::Stamp ServedFeed::stamp() const
{
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(m_path, ec);
    const auto size = std::filesystem::file_size(m_path, ec);
    return { ec ? std::filesystem::file_time_type {} : time, ec ? 0 : size };
}

common::Result<std::string> ServedFeed::build() const
{
    if (std::filesystem::path(m_path).extension() == ".json") {
        auto content = LoadFeedContent(m_path);
        if (!content)
            return content.error();
        if (!m_judgeKey.empty())
            content->settings = feed::WithJudgeKeyLine(std::move(content->settings), m_judgeKey);
        const auto container = feed::BuildFeedContainer(*content);
        return std::string(common::AsText(container));
    }
    auto bytes = common::ReadWholeFile(m_path, 256 << 20);
    if (!bytes)
        return bytes.error();
    if (auto st = feed::AcceptContainer(*bytes); !st)
        return common::MakeError(common::ErrorCode::Refused, m_path + ": refused: " + st.error().message);
    auto unpacked = feed::LzwUnpack(*bytes);
    if (!unpacked)
        return common::MakeError(common::ErrorCode::Refused, m_path + ": refused: " + unpacked.error().message);
    if (auto st = feed::CheckFeed(*unpacked); !st)
        return common::MakeError(common::ErrorCode::Refused, m_path + ": invalid feed: " + st.error().message);
    return std::string(common::AsText(*bytes));
}

} // namespace cli
