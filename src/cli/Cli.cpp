#include "cli/Cli.h"

#include "cli/Command.h"
#include "cli/Commands.h"

#include <array>

namespace cli {

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err)
{
    static const std::array commands = {
        Command{"lzw", "pack and unpack LZW containers", runLzw},
        Command{"feed", "build, show and fetch proxy feeds", runFeed},
        Command{"serve", "publish a feed over HTTP", runServe},
        Command{"lookup", "name the locations of addresses", runLookup},
        Command{"region", "list the address ranges of a region", runRegion},
        Command{"locdb", "build and dump location databases", runLocdb},
        Command{"read", "draw, probe and list ten proxies", runRead},
        Command{"check", "check a list of proxies of your own", runCheck},
        Command{"ping", "send four ICMP echoes to a host", runPing},
    };
    return dispatch("norvane-cli", commands, args, out, err);
}

} // namespace cli
