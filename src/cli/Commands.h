// The sub-commands' entries; each lives in a file of its own.
#pragma once

#include "cli/Command.h"
#include "common/Result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace net {
class LocationDatabase;
}

namespace cli {

using RunFn = int (*)(Args args, std::ostream& out, std::ostream& err);

// The commands as norvane-cli lists them, in this order. Those marked network load libcurl, so
// the program that users start leaves them to a helper program (see Cli.h).
struct CommandName
{
    std::string_view name;
    std::string_view summary;
    bool network;
};
inline constexpr std::array<CommandName, 12> kCommandNames = {{
    {"lzw", "pack and unpack LZW containers", false},
    {"feed", "build, show and fetch proxy feeds", false},
    {"serve", "publish a feed over HTTP", true},
    {"lookup", "name the locations of addresses", false},
    {"region", "list the address ranges of a region", false},
    {"locdb", "build and dump location databases", false},
    {"read", "draw, probe and list ten proxies", true},
    {"check", "check a list of proxies of your own", true},
    {"endpoint", "run a local proxy over verified upstreams", true},
    {"ping", "send four ICMP echoes to a host", false},
    {"pool", "keep a pool of proxies fresh from sources", true},
    // Network only in that its signatures need the crypto library norvane-cli does without.
    {"key", "make a key pair for the judge's signatures", true},
}};

// Pairs kCommandNames with the entries, given in the same order.
std::array<Command, kCommandNames.size()> MakeCommandTable(const std::array<RunFn, kCommandNames.size()>& runs);

int runLzw(Args args, std::ostream& out, std::ostream& err);
int runFeed(Args args, std::ostream& out, std::ostream& err);
// feed with fetch's entry given: fetch alone of its sub-commands uses the network.
int runFeedWith(Args args, std::ostream& out, std::ostream& err, RunFn fetch);
// The sub-commands that use the network, by the words that name them.
bool IsFeedFetch(Args args);
int runServe(Args args, std::ostream& out, std::ostream& err);
int runLookup(Args args, std::ostream& out, std::ostream& err);
int runRegion(Args args, std::ostream& out, std::ostream& err);
int runLocdb(Args args, std::ostream& out, std::ostream& err);
int runRead(Args args, std::ostream& out, std::ostream& err);
int runPing(Args args, std::ostream& out, std::ostream& err);
int runCheck(Args args, std::ostream& out, std::ostream& err);
int runKey(Args args, std::ostream& out, std::ostream& err);
int runEndpoint(Args args, std::ostream& out, std::ostream& err);
int runPool(Args args, std::ostream& out, std::ostream& err);
struct FeedServerOptions;
struct ParsedArgs;
class FeedHolder;
class ServedFeed;
// serve --pool, once serve has read its own options into options (maxConnections not yet fitted to
// the open-file limit: cap).
int runServePool(const ParsedArgs& parsed, FeedServerOptions options, std::size_t cap, std::ostream& out,
    std::ostream& err);
// serve's work once its feed is ready: fits the connection cap to the open-file limit (less
// reserved files), listens, calls bound with the port (its error ends the command), serves until
// Ctrl-C or SIGTERM, then calls stopping. what names the feed in the first line.
// watched, when given, is looked at for changes while serving.
int ServeUntilStopped(const FeedHolder& holder, ServedFeed* watched, FeedServerOptions options, std::size_t cap,
    std::size_t reserved, const std::string& what, const std::function<common::Status(std::uint16_t port)>& bound,
    const std::function<void()>& stopping, std::ostream& out, std::ostream& err);

// Why db, loaded from path, holds no ranges at all ("PATH: not a location database ..."), or
// nothing when it holds some. locdb dump fails with it; lookup and region warn with it once.
std::optional<std::string> NotDatabaseReason(const net::LocationDatabase& db, const std::string& path);

} // namespace cli
