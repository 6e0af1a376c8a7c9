// norvane-cli's entry, callable in-process by the tests.
//
// The commands that use the network (serve, read, check, feed fetch) load libcurl and its TLS
// chain, some thirty shared libraries that cost the other commands more than their own work. So
// the program users start, norvane-cli, runs the other commands itself and hands these, with the
// same arguments, to the helper program norvane-cli-net beside it, which runs everything.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace cli {

// Every command. args excludes the program name. Returns the exit code: 0 success, 1 bad input,
// 2 usage error.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// Whether args name a command that only run() can run.
bool NeedsNetwork(std::span<const std::string> args);

// run() for the commands that use no network; the others must have gone to the helper
// (NeedsNetwork). Help and usage errors read as run()'s.
int runOffline(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The helper program's file name, beside norvane-cli.
inline constexpr const char* kNetworkHelper = "norvane-cli-net";

} // namespace cli
