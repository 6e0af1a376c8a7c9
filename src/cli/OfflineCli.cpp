// The commands norvane-cli runs itself. Nothing here may reach the network code: this file's
// references decide what the program links (and a check in the tests reads its libraries).
#include "cli/Cli.h"

#include "cli/Command.h"
#include "cli/Commands.h"

#include <algorithm>

namespace cli {

namespace {

// Stands for a command that the helper runs; NeedsNetwork sends it there before dispatch.
int helperOnly(Args, std::ostream&, std::ostream& err)
{
    return fail(err, std::string("this command runs in ") + kNetworkHelper + ", which was not started");
}

int feedOffline(Args args, std::ostream& out, std::ostream& err)
{
    return runFeedWith(args, out, err, helperOnly);
}

} // namespace

std::array<Command, kCommandNames.size()> MakeCommandTable(const std::array<RunFn, kCommandNames.size()>& runs)
{
    std::array<Command, kCommandNames.size()> table;
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = Command{kCommandNames[i].name, kCommandNames[i].summary, runs[i]};
    return table;
}

bool NeedsNetwork(std::span<const std::string> args)
{
    if (args.empty())
        return false;
    if (args[0] == "feed")
        return IsFeedFetch(args.subspan(1));
    return std::any_of(kCommandNames.begin(), kCommandNames.end(),
        [&](const CommandName& c) { return c.network && c.name == args[0]; });
}

int runOffline(std::span<const std::string> args, std::ostream& out, std::ostream& err)
{
    static const auto commands = MakeCommandTable(
        {runLzw, feedOffline, helperOnly, runLookup, runRegion, runLocdb, helperOnly, helperOnly, helperOnly, runPing, helperOnly, helperOnly});
    return dispatch("norvane-cli", commands, args, out, err);
}

} // namespace cli
