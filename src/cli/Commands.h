// The sub-commands' entries; each lives in a file of its own.
#pragma once

#include "cli/Command.h"

#include <optional>
#include <string>

namespace net {
class LocationDatabase;
}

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

// Why db, loaded from path, holds no ranges at all ("PATH: not a location database ..."), or
// nothing when it holds some. locdb dump fails with it; lookup and region warn with it once.
std::optional<std::string> NotDatabaseReason(const net::LocationDatabase& db, const std::string& path);

} // namespace cli
