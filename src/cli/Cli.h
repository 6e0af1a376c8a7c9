// norvane-cli's entry, callable in-process by the tests.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace cli {

// args excludes the program name. Returns the exit code: 0 success, 1 bad input, 2 usage error.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

} // namespace cli
