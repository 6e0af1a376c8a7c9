// What the core asks of the file system: one object, passed by reference to what reads or writes
// files, so that a test can hand over files held in memory. Programs use SystemFiles().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/Result.h"
#include "platform/FileWrite.h"

namespace platform {

// A file opened for reading, read front to back.
class ReadableFile
{
public:
    virtual ~ReadableFile() = default;

    // The file's size, or nothing when it has none to give (a pipe). Leaves the file at its start.
    virtual std::optional<std::uint64_t> size() = 0;
    // Reads up to n bytes into dst; fewer only at the end of the file. IoError when the read fails.
    virtual common::Result<std::size_t> read(std::uint8_t* dst, std::size_t n) = 0;
};

// Errors carry only the reason; the caller names the file. Thread-safe.
class Files
{
public:
    virtual ~Files() = default;

    // The file at path, for reading only. NotFound when nothing is there, IoError for a directory or
    // a file that cannot be opened.
    virtual common::Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) = 0;
    // FindWriteTarget, WriteInto and ReplaceFile of platform/FileWrite.h, with their promises.
    virtual common::Result<WriteTarget> findWriteTarget(const std::string& path) = 0;
    virtual common::Status writeInto(const std::string& path, const Content& content) = 0;
    virtual common::Status replaceFile(const std::string& path, const Content& content, bool sync) = 0;
};

// The system's files, through the calls of platform/FileRead.h and platform/FileWrite.h. Lives for
// the whole process.
Files& SystemFiles();

} // namespace platform
