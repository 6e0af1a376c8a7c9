#include "cli/Cli.h"
#include "platform/Console.h"

#include <iostream>

int main(int argc, char** argv)
{
    platform::UseUtf8Console();
    return cli::run(platform::Utf8Arguments(argc, argv), std::cout, std::cerr);
}
