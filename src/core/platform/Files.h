// What the core asks of the file system: one object, passed by reference to what reads or writes
// files, so that a test can hand over files held in memory. Programs use SystemFiles().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Bytes.h"
#include "common/Result.h"

namespace platform {

enum class WriteKind {
    Replace, // a regular file, or nothing yet: a new file takes the name in one step
    Stream, // a device or a FIFO: the bytes go into it as it stands
};

struct WriteTarget
{
    std::string path; // the path itself, or the file its symbolic links end at
    WriteKind kind;
};

// A file's content handed over in pieces: it calls put on each piece in order and returns the first
// error put gave, or one of its own, which stops the write and leaves the file as it was (a stream
// keeps what it was given).
using PieceSink = std::function<common::Status(common::ByteView)>;
using Content = std::function<common::Status(const PieceSink& put)>;

inline Content ContentOf(common::ByteView bytes)
{
    return [bytes](const PieceSink& put) { return put(bytes); };
}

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

// A file's bytes mapped read-only, for a program that keeps a big file open for hours and reads a
// few spots of it now and then: pages come in from the page cache as they are read, and the
// system may drop them again, so the file costs memory only where it is looked at.
class MappedBytes
{
public:
    virtual ~MappedBytes() = default;

    virtual common::ByteView bytes() const = 0;
    // True once a read has met a page that the file no longer holds (another program cut it short
    // in place, as `cp` over it does). Such a read does not bring the program down: from that page
    // on the bytes read as zeros, which the caller must take as damage.
    virtual bool damaged() const = 0;
    // True when the file at the mapped path is no longer the one mapped, or has another size or
    // modification time: a caller that wants the new content opens it again.
    virtual bool changedOnDisk() const = 0;
};

// Errors carry only the reason, except map's, which name the path. Thread-safe.
class Files
{
public:
    virtual ~Files() = default;

    // The file at path, for reading only. NotFound when nothing is there, IoError for a directory or
    // a file that cannot be opened.
    virtual common::Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) = 0;
    // Follows the symbolic links at path to the name they end at, which need not exist yet, and
    // says how to write it. Fails for a directory, a loop of links, or a path that cannot be
    // looked at. Each relative link is read from the folder that holds it.
    virtual common::Result<WriteTarget> findWriteTarget(const std::string& path) = 0;
    // Writes content into the existing file at path without creating or truncating it. A FIFO
    // waits for its reader, as any writer's open does.
    virtual common::Status writeInto(const std::string& path, const Content& content) = 0;
    // Gives path a new file holding content, in one step: a reader sees the old content or the
    // new, never a part, and a regular file's permissions stay. With sync the data reaches the disk
    // before the new file takes the name, and the name after. Leaves no temporary file behind, a
    // killed process included.
    virtual common::Status replaceFile(const std::string& path, const Content& content, bool sync) = 0;

    // Maps the regular file at path. Fails with NotFound when nothing is there, InvalidArgument
    // when it is larger than maxSize or cannot be mapped (a pipe, a device, files with no mapping
    // at all: read those whole instead), and IoError otherwise. An empty file maps to no bytes.
    virtual common::Result<std::unique_ptr<MappedBytes>> map(const std::string& path, std::uint64_t maxSize)
    {
        (void)maxSize;
        return common::MakeError(common::ErrorCode::InvalidArgument, path + ": cannot be mapped");
    }
    // True where the system will not let another program replace a file while a view of it is
    // mapped (Windows): a program that keeps a file mapped for hours would stop its writers.
    virtual bool mappingBlocksReplace() const { return false; }
};

// The system's files, whose bodies are in norvane_platform. Lives for the whole process.
Files& SystemFiles();

} // namespace platform
