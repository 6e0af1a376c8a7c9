// Runs norvane-cli in-process and keeps what it printed.
#pragma once

#include "cli/Cli.h"

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct CliResult
{
    int code;
    std::string out;
    std::string err;
};

inline CliResult runCli(std::vector<std::string> args)
{
    std::ostringstream out;
    std::ostringstream err;
    int code = cli::run(args, out, err);
    return {code, out.str(), err.str()};
}

} // namespace testing_support
