// norvane-cli ping
#include "cli/Commands.h"
#include "common/Text.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "net/PingRun.h"
#include "platform/Pinger.h"

namespace cli {

namespace {

constexpr std::string_view kUsage
    = "usage: norvane-cli ping [--db FILE] HOST\n"
      "  Sends four ICMP echoes to HOST (a dotted address or a host name), each waiting 2.5 seconds, and\n"
      "  prints a line per echo and a summary, as the ping window writes them. Locations come from the\n"
      "  database FILE (default: Lociram.Dat in the current directory, if there is one). Exits 1 when\n"
      "  HOST names no address or no ICMP socket can be opened.\n";

} // namespace

int runPing(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, { { "--db", true } }, kUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 1)
        return usage(err, "ping takes one HOST", kUsage);
    // A database named on the command line must load; the default one only adds the locations.
    const auto dbPath = parsed->value("--db");
    auto db = net::LocationDatabase::Load(dbPath.value_or(net::kDefaultDatabaseName));
    if (!db && dbPath)
        return fail(err, "cannot load the location database: " + db.error().message);
    // A name GBK cannot hold names no host; the empty text resolves to nothing.
    const std::string host = common::Utf8ToGbk(parsed->positional[0]).value_or(std::string());

    const bool started = net::StartSockets();
    auto pinger = platform::MakePinger();
    // Each line as it comes, so a slow echo shows the ones before it.
    const auto sink = [&out](std::string_view line) { out << common::GbkToUtf8(line) << std::endl; };
    auto run = net::RunPing(*pinger, host, db ? &*db : nullptr, sink);
    if (started)
        net::StopSockets();
    if (!run)
        return fail(err, run.error().message);
    return run->sent ? kExitOk : kExitBadInput;
}

} // namespace cli
