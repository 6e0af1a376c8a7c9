// norvane-cli feed pack|show; fetch, the one that uses the network, is in FeedFetchCommand.cpp.
#include "cli/Commands.h"
#include "cli/FeedJson.h"
#include "common/File.h"
#include "common/Text.h"
#include "feed/Feed.h"
#include "feed/LzwCodec.h"

#include <nlohmann/json.hpp>

#include <array>

namespace cli {

namespace {

constexpr std::string_view kPackUsage =
    "usage: norvane-cli feed pack FEED.json OUT\n"
    "  Builds a feed from FEED.json and writes it as a feed container. FEED.json is\n"
    "  {\"version\": 320, \"socks5\": [\"1.2.3.4:1080\", ...], \"http\": [\"5.6.7.8:8080\", ...],\n"
    "   \"settings\": [\"data url\", ..., \"forum url\", \"home url\"], \"news\": [\"line\", ...]}\n"
    "  with UTF-8 texts; the feed holds them as GBK.\n";
constexpr std::string_view kShowUsage =
    "usage: norvane-cli feed show IN [--plain]\n"
    "  Accepts and validates the feed container IN (with --plain: an already decompressed feed)\n"
    "  and prints it as JSON in the shape of feed pack's FEED.json, plus each section's count/start/end.\n";

int pack(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {}, kPackUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 2)
        return usage(err, "feed pack takes FEED.json and OUT", kPackUsage);
    auto content = LoadFeedContent(parsed->positional[0]);
    if (!content)
        return fail(err, content.error().message);
    const auto container = feed::BuildFeedContainer(*content);
    if (auto st = common::WriteFile(parsed->positional[1], container, kOutputDurability); !st)
        return fail(err, st.error().message);
    return kExitOk;
}

int show(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {{"--plain", false}}, kShowUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 1)
        return usage(err, "feed show takes IN", kShowUsage);
    const std::string& path = parsed->positional[0];
    auto input = common::ReadWholeFile(path, 256 << 20);
    if (!input)
        return fail(err, input.error().message);
    common::Bytes feedBytes;
    if (parsed->has("--plain")) {
        feedBytes = std::move(*input);
    } else {
        if (auto st = feed::AcceptContainer(*input); !st)
            return fail(err, path + ": refused: " + st.error().message);
        auto unpacked = feed::LzwUnpack(*input);
        if (!unpacked)
            return fail(err, path + ": refused: " + unpacked.error().message);
        feedBytes = std::move(*unpacked);
    }
    if (auto st = feed::CheckFeed(feedBytes); !st)
        return fail(err, path + ": invalid feed: " + st.error().message);
    out << FeedToJson(feedBytes).dump(2) << '\n';
    return kExitOk;
}

} // namespace

int runFeedWith(Args args, std::ostream& out, std::ostream& err, RunFn fetch)
{
    const std::array commands = {
        Command{"pack", "build a feed container from a JSON description", pack},
        Command{"show", "print a feed container as JSON", show},
        Command{"fetch", "download the feed as the program does and print it", fetch},
    };
    return dispatch("norvane-cli feed", commands, args, out, err);
}

bool IsFeedFetch(Args args)
{
    return !args.empty() && args[0] == "fetch";
}

} // namespace cli
