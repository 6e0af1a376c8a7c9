#include "cli/Cli.h"

#include "cli/Command.h"
#include "cli/Commands.h"

namespace cli {

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err)
{
    static const auto commands = MakeCommandTable(
        {runLzw, runFeed, runServe, runLookup, runRegion, runLocdb, runRead, runCheck, runEndpoint, runPing, runPool, runKey});
    return dispatch("norvane-cli", commands, args, out, err);
}

} // namespace cli
