// Files held in memory, for tests of what the core does with files rather than of the system's
// file calls: writes and their renames into place, a full disk, a read that fails, a file cut
// short after it was opened. Links, FIFOs, devices and killed writers stay with the real files.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/Files.h"

namespace testing_support {

class MemoryFiles final : public platform::Files
{
public:
    void put(const std::string& path, std::string bytes)
    {
        std::lock_guard lock(m_mutex);
        m_files[path] = std::move(bytes);
    }
    // The file's bytes, or nothing when there is none.
    std::optional<std::string> get(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_files.find(path);
        return it == m_files.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void makeDirectory(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        m_directories.insert(path);
    }
    // The disk holds at most this many bytes of all files together; a write past it fails as a
    // full disk does, and the file keeps what it held.
    void setCapacity(std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_capacity = bytes;
    }
    // Reads of path fail once this many of its bytes have been read.
    void failReadsAfter(const std::string& path, std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_readFailsAfter[path] = bytes;
    }
    // Opened, path still says its whole size, but only this many of its bytes are left to read: it
    // was cut short in between.
    void cutShortAfterOpen(const std::string& path, std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_cutTo[path] = bytes;
    }
    // Files replaced whole (each one rename into place), and how many of them synced.
    int replaced() const
    {
        std::lock_guard lock(m_mutex);
        return m_replaced;
    }
    int synced() const
    {
        std::lock_guard lock(m_mutex);
        return m_synced;
    }

    common::Result<std::unique_ptr<platform::ReadableFile>> openForReading(const std::string& path) override
    {
        std::lock_guard lock(m_mutex);
        if (m_directories.count(path) != 0)
            return common::MakeError(common::ErrorCode::IoError, "Is a directory");
        const auto it = m_files.find(path);
        if (it == m_files.end())
            return common::MakeError(common::ErrorCode::NotFound, "No such file or directory");
        const std::size_t size = it->second.size();
        std::string left = it->second;
        if (const auto cut = m_cutTo.find(path); cut != m_cutTo.end())
            left.resize(std::min(left.size(), cut->second));
        const auto fail = m_readFailsAfter.find(path);
        const std::size_t failAt = fail == m_readFailsAfter.end() ? SIZE_MAX : fail->second;
        return std::unique_ptr<platform::ReadableFile>(std::make_unique<File>(size, std::move(left), failAt));
    }

    common::Result<platform::WriteTarget> findWriteTarget(const std::string& path) override
    {
        std::lock_guard lock(m_mutex);
        if (m_directories.count(path) != 0)
            return common::MakeError(common::ErrorCode::IoError, "Is a directory");
        return platform::WriteTarget {path, platform::WriteKind::Replace};
    }

    common::Status writeInto(const std::string& path, const platform::Content& content) override
    {
        std::string bytes;
        if (auto st = gather(content, bytes); !st)
            return st;
        std::lock_guard lock(m_mutex);
        if (auto st = room(path, bytes.size()); !st)
            return st;
        m_files[path] = std::move(bytes);
        return common::Ok {};
    }

    common::Status replaceFile(const std::string& path, const platform::Content& content, bool sync) override
    {
        // As the system's does: the whole content into a new file first, then one rename.
        std::string bytes;
        if (auto st = gather(content, bytes); !st)
            return st;
        std::lock_guard lock(m_mutex);
        if (auto st = room(path, bytes.size()); !st)
            return st;
        m_files[path] = std::move(bytes);
        ++m_replaced;
        m_synced += sync ? 1 : 0;
        return common::Ok {};
    }

private:
    class File final : public platform::ReadableFile
    {
    public:
        File(std::size_t size, std::string bytes, std::size_t failAt)
            : m_size(size), m_bytes(std::move(bytes)), m_failAt(failAt)
        {
        }
        std::optional<std::uint64_t> size() override
        {
            m_at = 0;
            return m_size;
        }
        common::Result<std::size_t> read(std::uint8_t* dst, std::size_t n) override
        {
            if (m_at + n > m_failAt)
                return common::MakeError(common::ErrorCode::IoError, "Input/output error");
            const std::size_t got = std::min(n, m_bytes.size() - m_at);
            std::memcpy(dst, m_bytes.data() + m_at, got);
            m_at += got;
            return got;
        }

    private:
        std::size_t m_size;
        std::string m_bytes;
        std::size_t m_failAt;
        std::size_t m_at = 0;
    };

    static common::Status gather(const platform::Content& content, std::string& bytes)
    {
        return content([&bytes](common::ByteView piece) -> common::Status {
            bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return common::Ok {};
        });
    }

    // REQUIRES: m_mutex held.
    common::Status room(const std::string& path, std::size_t size) const
    {
        std::size_t used = 0;
        for (const auto& [name, bytes] : m_files)
            used += name == path ? 0 : bytes.size();
        if (used + size > m_capacity)
            return common::MakeError(common::ErrorCode::IoError, "No space left on device");
        return common::Ok {};
    }

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    std::set<std::string> m_directories;
    std::map<std::string, std::size_t> m_readFailsAfter;
    std::map<std::string, std::size_t> m_cutTo;
    std::size_t m_capacity = SIZE_MAX;
    int m_replaced = 0;
    int m_synced = 0;
};

} // namespace testing_support
