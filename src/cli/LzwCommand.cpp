// norvane-cli lzw pack|unpack
#include "cli/Commands.h"
#include "common/File.h"
#include "common/Ipv4.h"
#include "feed/LzwCodec.h"
#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

namespace {

constexpr std::string_view kPackUsage =
    "usage: norvane-cli lzw pack IN OUT [--capacity N]\n"
    "  Packs the file IN into an LZW container OUT. The container falls back to the stored\n"
    "  form when the code stream does not fit into N bytes (default: IN's size + 32).\n";
constexpr std::string_view kUnpackUsage =
    "usage: norvane-cli lzw unpack IN OUT\n"
    "  Writes the original bytes of the container IN to OUT. A corrupt or truncated container,\n"
    "  or an unknown method, is an error and writes nothing.\n";

// Input goes through the codec in pieces that stay in the cache; a 16 MiB buffer would cost more
// in page faults than the packing itself.
constexpr std::size_t kPiece = 64 << 10;

// Reads the whole of the file in pieces into each(piece); the error when a read fails, the file
// changed size, or each failed.
template <typename Each>
common::Status readPieces(const std::string& path, std::uint64_t size, Each each)
{
    auto in = common::FileReader::Open(path, INT32_MAX - 64);
    if (!in)
        return in.error();
    auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    std::uint64_t total = 0;
    for (;;) {
        auto got = in->read(piece.get(), kPiece);
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        total += *got;
        if (total > size)
            break;
        if (auto st = each(common::ByteView(piece.get(), *got)); !st)
            return st;
    }
    if (total != size)
        return common::MakeError(common::ErrorCode::IoError, path + ": changed while being read");
    return common::Ok{};
}

// Gathers the code stream behind a header left to fill in.
class StreamBuffer : public feed::LzwSink
{
public:
    explicit StreamBuffer(std::size_t expected) : m_bytes(feed::kLzwHeaderSize) { m_bytes.reserve(expected); }
    bool write(common::ByteView bytes) override
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return true;
    }
    common::Bytes& bytes() { return m_bytes; }

private:
    common::Bytes m_bytes;
};

// Hands the original to a file's pieces; keeps the file's error.
class PieceSink : public feed::LzwSink
{
public:
    explicit PieceSink(const std::function<common::Status(common::ByteView)>& put) : m_put(put) {}
    bool write(common::ByteView bytes) override
    {
        m_status = m_put(bytes);
        return m_status.ok();
    }
    const common::Status& finish() const { return m_status; }

private:
    const std::function<common::Status(common::ByteView)>& m_put;
    common::Status m_status = common::Ok{};
};

// PieceSink with the writing on a thread of its own, so that the system's copy of one piece into
// the file overlaps the decoding of the next. A piece is copied on the way: the decoder reuses its
// window once write() returns. A huge piece (the window grows to the whole original where entries
// reach far back, as in long runs) is written in place, after those before it: copying it onto
// fresh pages would cost more than its write. A failed write refuses the pieces after it.
class WriteBehindSink : public feed::LzwSink
{
public:
    explicit WriteBehindSink(const std::function<common::Status(common::ByteView)>& put)
        : m_put(put), m_writer([this] { writeAll(); })
    {
    }
    ~WriteBehindSink() { finish(); }

    bool write(common::ByteView bytes) override
    {
        std::unique_lock lock(m_mutex);
        if (bytes.size() > kMostCopied) {
            m_taken.wait(lock, [&] { return (m_queue.empty() && !m_writing) || !m_status.ok(); });
            if (!m_status.ok())
                return false;
            lock.unlock();
            common::Status st = m_put(bytes);
            lock.lock();
            if (!st)
                m_status = std::move(st);
            return m_status.ok();
        }
        m_taken.wait(lock, [&] { return m_queue.size() < kDepth || !m_status.ok(); });
        if (!m_status.ok())
            return false;
        common::Bytes piece;
        if (!m_spare.empty()) {
            piece = std::move(m_spare.back());
            m_spare.pop_back();
        }
        lock.unlock();
        piece.assign(bytes.begin(), bytes.end());
        lock.lock();
        m_queue.push_back(std::move(piece));
        m_queued.notify_one();
        return true;
    }

    // Waits until every piece is written; the first error put gave.
    const common::Status& finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_queued.notify_one();
        if (m_writer.joinable())
            m_writer.join();
        return m_status;
    }

private:
    // Pieces waiting at most: enough to ride out a slow write, few enough to stay in the cache.
    static constexpr std::size_t kDepth = 2;
    static constexpr std::size_t kMostCopied = 2 << 20;

    void writeAll()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_queued.wait(lock, [&] { return !m_queue.empty() || m_done; });
            if (m_queue.empty())
                return;
            common::Bytes piece = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = true;
            const bool writing = m_status.ok();
            lock.unlock();
            common::Status st = writing ? m_put(piece) : common::Status(common::Ok{});
            lock.lock();
            if (!st)
                m_status = std::move(st);
            m_writing = false;
            m_spare.push_back(std::move(piece));
            m_taken.notify_one();
        }
    }

    const std::function<common::Status(common::ByteView)>& m_put;
    std::mutex m_mutex;
    std::condition_variable m_queued; // a piece came, or the end
    std::condition_variable m_taken;  // a piece was written
    std::deque<common::Bytes> m_queue;
    std::vector<common::Bytes> m_spare;
    common::Status m_status = common::Ok{};
    bool m_done = false;
    bool m_writing = false; // the writer has a piece out of the queue
    std::thread m_writer; // last: starts once the rest is set up
};

// Below this the original comes out in one piece: a writer thread would have nothing to overlap.
constexpr std::int32_t kWriteBehindFrom = 2 << 20;

int pack(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {{"--capacity", true}}, kPackUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 2)
        return usage(err, "lzw pack takes IN and OUT", kPackUsage);
    const std::string& inPath = parsed->positional[0];
    const std::string& outPath = parsed->positional[1];
    std::uint64_t size = 0;
    if (auto input = common::FileReader::Open(inPath, INT32_MAX - 64); input)
        size = input->size();
    else
        return fail(err, input.error().message);
    std::int64_t capacity = static_cast<std::int64_t>(size) + 32;
    if (auto text = parsed->value("--capacity")) {
        auto v = common::ParseDecimal(*text, INT32_MAX);
        if (!v)
            return usage(err, "--capacity needs a number from 0 to 2147483647", kPackUsage);
        capacity = static_cast<std::int64_t>(*v);
    }
    if (capacity < static_cast<std::int64_t>(size) + 16)
        return fail(err, "--capacity must be at least IN's size + 16 (" + std::to_string(size + 16) +
                ") so that the stored form fits");
    const auto original = static_cast<std::int32_t>(size);

    if (size > 0) {
        StreamBuffer stream(size / 2);
        feed::LzwStreamPacker packer(stream, capacity);
        auto st = readPieces(inPath, size, [&](common::ByteView piece) {
            packer.add(piece);
            return common::Status(common::Ok{});
        });
        if (!st)
            return fail(err, st.error().message);
        if (const std::int64_t length = packer.finish(); length > 0) {
            const auto header = feed::LzwHeaderBytes(feed::kLzwMethodLzw, original, static_cast<std::int32_t>(length));
            std::copy(header.begin(), header.end(), stream.bytes().begin());
            if (auto written = common::WriteFile(outPath, stream.bytes(), kOutputDurability); !written)
                return fail(err, written.error().message);
            return kExitOk;
        }
    }
    // The code stream did not fit into the capacity: the stored form, read once more.
    auto written = common::WriteFile(outPath, [&](const auto& put) {
        if (auto st = put(feed::LzwHeaderBytes(feed::kLzwMethodStored, original, original + feed::kLzwHeaderSize)); !st)
            return st;
        return readPieces(inPath, size, put);
    }, kOutputDurability);
    if (!written)
        return fail(err, written.error().message);
    return kExitOk;
}

int unpack(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {}, kUnpackUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 2)
        return usage(err, "lzw unpack takes IN and OUT", kUnpackUsage);
    const std::string& inPath = parsed->positional[0];
    // Mapped, the container is neither copied nor put on fresh pages; a pipe or a device is read whole.
    std::unique_ptr<platform::MappedBytes> mapped;
    common::FileBuffer read;
    common::ByteView input;
    if (auto opened = platform::SystemFiles().map(inPath, INT32_MAX)) {
        mapped = std::move(*opened);
        input = mapped->bytes();
    } else if (opened.error().code == common::ErrorCode::InvalidArgument) {
        auto whole = common::ReadWholeFileBuffer(inPath, INT32_MAX);
        if (!whole)
            return fail(err, whole.error().message);
        read = std::move(*whole);
        input = read;
    } else {
        return fail(err, opened.error().message);
    }
    const auto length = feed::LzwUnpackedLength(input, INT32_MAX);
    if (!length)
        return fail(err, inPath + ": " + length.error().message);
    // The original goes out in pieces from a window that stays in the cache; OUT takes it only
    // when all of it came out intact.
    const auto unpackInto = [&](auto& sink) -> common::Status {
        auto st = feed::LzwUnpackTo(input, sink, INT32_MAX);
        if (const auto& written = sink.finish(); !written)
            return written;
        if (!st)
            return common::MakeError(st.error().code, inPath + ": " + st.error().message);
        // Cut short while mapped, the file read as zeros from there on.
        if (mapped && mapped->damaged())
            return common::MakeError(common::ErrorCode::IoError, inPath + ": changed while being read");
        return common::Ok{};
    };
    auto written = common::WriteFile(parsed->positional[1], [&](const auto& put) -> common::Status {
        if (*length < kWriteBehindFrom) {
            PieceSink sink(put);
            return unpackInto(sink);
        }
        WriteBehindSink sink(put);
        return unpackInto(sink);
    }, kOutputDurability);
    if (!written)
        return fail(err, written.error().message);
    return kExitOk;
}

} // namespace

int runLzw(Args args, std::ostream& out, std::ostream& err)
{
    static const std::array commands = {
        Command{"pack", "pack a file into an LZW container", pack},
        Command{"unpack", "unpack an LZW container", unpack},
    };
    return dispatch("norvane-cli lzw", commands, args, out, err);
}

} // namespace cli
