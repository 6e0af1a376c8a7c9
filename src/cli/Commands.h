// The sub-commands' entries; each lives in a file of its own.
#pragma once

#include "cli/Command.h"

namespace cli {

int runLzw(Args args, std::ostream& out, std::ostream& err);
int runFeed(Args args, std::ostream& out, std::ostream& err);
int runServe(Args args, std::ostream& out, std::ostream& err);
int runLookup(Args args, std::ostream& out, std::ostream& err);
int runRegion(Args args, std::ostream& out, std::ostream& err);
int runLocdb(Args args, std::ostream& out, std::ostream& err);
int runRead(Args args, std::ostream& out, std::ostream& err);
int runPing(Args args, std::ostream& out, std::ostream& err);
int runCheck(Args args, std::ostream& out, std::ostream& err);

} // namespace cli
