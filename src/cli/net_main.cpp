// norvane-cli-net: every command of norvane-cli, the network ones included; norvane-cli starts it
// for those (see Cli.h). Where there is no helper (Windows), this is norvane-cli itself.
#include "cli/Cli.h"
#include "cli/platform/Console.h"

#include <iostream>

int main(int argc, char** argv)
{
    platform::UseUtf8Console();
    return cli::run(platform::Utf8Arguments(argc, argv), std::cout, std::cerr);
}
