// norvane-cli lzw pack|unpack
#include "cli/Commands.h"
#include "common/File.h"
#include "common/Ipv4.h"
#include "feed/LzwCodec.h"

#include <array>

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

int pack(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {{"--capacity", true}}, kPackUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 2)
        return usage(err, "lzw pack takes IN and OUT", kPackUsage);
    auto input = common::ReadWholeFileBuffer(parsed->positional[0], INT32_MAX - 64);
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
    // Uninitialised: the codec writes every byte it reports, and the stream is mostly far shorter.
    common::FileBuffer container(static_cast<std::size_t>(capacity));
    const std::int32_t n = feed::LzwCompress(container.data(), static_cast<std::int32_t>(capacity), input->data(),
        static_cast<std::int32_t>(size));
    container.shrink(static_cast<std::size_t>(n));
    if (auto st = common::WriteFile(parsed->positional[1], container, kOutputDurability); !st)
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
    auto length = feed::LzwUnpackedLength(*input, INT32_MAX);
    if (!length)
        return fail(err, parsed->positional[0] + ": " + length.error().message);
    common::FileBuffer original(static_cast<std::size_t>(*length));
    if (auto st = feed::LzwUnpackInto(original.data(), *length, *input); !st)
        return fail(err, parsed->positional[0] + ": " + st.error().message);
    if (auto st = common::WriteFile(parsed->positional[1], original, kOutputDurability); !st)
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
