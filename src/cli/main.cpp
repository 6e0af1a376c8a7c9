// norvane-cli: runs the commands that use no network itself, and hands the others to the helper.
#include "cli/Cli.h"
#include "cli/platform/Console.h"
#include "cli/platform/ExecHelper.h"

#include <iostream>

int main(int argc, char** argv)
{
    platform::UseUtf8Console();
    const auto args = platform::Utf8Arguments(argc, argv);
    if (cli::NeedsNetwork(args)) {
        const auto error = platform::ExecHelper(cli::kNetworkHelper, argv);
        std::cerr << "norvane-cli: cannot start " << cli::kNetworkHelper << ": " << error.message << '\n';
        return 1;
    }
    return cli::runOffline(args, std::cout, std::cerr);
}
