// norvane-cli lzw pack|unpack
#include "cli/Commands.h"
#include "common/File.h"
#include "common/Ipv4.h"
#include "feed/LzwCodec.h"

#include <array>
#include <memory>
#include <string>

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

// Hands the pieces of a stream to a file; keeps the first error.
class FileSink : public feed::LzwSink
{
public:
    explicit FileSink(common::AtomicFileWriter& file) : m_file(file) {}
    bool write(common::ByteView bytes) override
    {
        if (auto st = m_file.write(bytes); !st) {
            m_error = st.error().message;
            return false;
        }
        return true;
    }
    const std::string& error() const { return m_error; }

private:
    common::AtomicFileWriter& m_file;
    std::string m_error;
};

// Input goes through the codec in pieces that stay in the cache; a 16 MiB buffer would cost more
// in page faults than the packing itself.
constexpr std::size_t kPiece = 256 << 10;

// Reads the whole of input in pieces into each(piece); the error when a read fails or the file
// changed size.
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

// Writes IN to OUT in the stored form.
common::Status packStored(const std::string& inPath, std::uint64_t size, const std::string& outPath)
{
    auto out = common::AtomicFileWriter::Create(outPath);
    if (!out)
        return out.error();
    const auto original = static_cast<std::int32_t>(size);
    if (auto st = out->write(feed::LzwHeaderBytes(feed::kLzwMethodStored, original, original + feed::kLzwHeaderSize)); !st)
        return st;
    if (auto st = readPieces(inPath, size, [&](common::ByteView piece) { return out->write(piece); }); !st)
        return st;
    return out->commit(kOutputDurability);
}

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
    auto input = common::FileReader::Open(inPath, INT32_MAX - 64);
    if (!input)
        return fail(err, input.error().message);
    const auto size = static_cast<std::int64_t>(input->size());
    std::int64_t capacity = size + 32;
    if (auto text = parsed->value("--capacity")) {
        auto v = common::ParseDecimal(*text, INT32_MAX);
        if (!v)
            return usage(err, "--capacity needs a number from 0 to 2147483647", kPackUsage);
        capacity = static_cast<std::int64_t>(*v);
    }
    if (capacity < size + 16)
        return fail(err, "--capacity must be at least IN's size + 16 (" + std::to_string(size + 16) +
                ") so that the stored form fits");

    if (size > 0) {
        auto file = common::AtomicFileWriter::Create(outPath);
        if (!file)
            return fail(err, file.error().message);
        FileSink sink(*file);
        // The header goes first as a placeholder and is written again when the lengths are known.
        if (auto st = file->write(feed::LzwHeaderBytes(feed::kLzwMethodLzw, 0, 0)); !st)
            return fail(err, st.error().message);
        feed::LzwStreamPacker packer(sink, capacity);
        auto st = readPieces(inPath, static_cast<std::uint64_t>(size), [&](common::ByteView piece) {
            packer.add(piece);
            return common::Status(common::Ok{});
        });
        if (!st)
            return fail(err, st.error().message);
        const std::int64_t length = packer.finish();
        if (!sink.error().empty())
            return fail(err, sink.error());
        if (length > 0) {
            const auto header = feed::LzwHeaderBytes(feed::kLzwMethodLzw, static_cast<std::int32_t>(size),
                static_cast<std::int32_t>(length));
            if (auto written = file->overwrite(0, header); !written)
                return fail(err, written.error().message);
            if (auto committed = file->commit(kOutputDurability); !committed)
                return fail(err, committed.error().message);
            return kExitOk;
        }
        // The code stream did not fit into the capacity: the temporary file goes, the stored form comes.
    }
    if (auto st = packStored(inPath, static_cast<std::uint64_t>(size), outPath); !st)
        return fail(err, st.error().message);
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
    auto input = common::ReadWholeFileBuffer(parsed->positional[0], INT32_MAX);
    if (!input)
        return fail(err, input.error().message);
    if (auto length = feed::LzwUnpackedLength(*input, INT32_MAX); !length)
        return fail(err, parsed->positional[0] + ": " + length.error().message);
    auto file = common::AtomicFileWriter::Create(parsed->positional[1]);
    if (!file)
        return fail(err, file.error().message);
    // The original goes out in pieces from a window that stays in the cache; nothing is renamed
    // over OUT unless all of it came out intact.
    FileSink sink(*file);
    if (auto st = feed::LzwUnpackTo(*input, sink, INT32_MAX); !st)
        return fail(err, sink.error().empty() ? parsed->positional[0] + ": " + st.error().message : sink.error());
    if (auto st = file->commit(kOutputDurability); !st)
        return fail(err, st.error().message);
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
