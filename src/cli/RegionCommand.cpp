// norvane-cli region
#include "cli/Commands.h"
#include "common/Text.h"
#include "net/LocationDatabase.h"
#include "net/RegionSearch.h"

namespace cli {

namespace {

constexpr std::string_view kUsage =
    "usage: norvane-cli region [--db FILE] TEXT\n"
    "  Prints every range of the database FILE (default: Lociram.Dat in the current directory)\n"
    "  whose country or area contains TEXT, then a summary line. TEXT is compared as GBK bytes and\n"
    "  must be 1 to 199 of them.\n";

} // namespace

int runRegion(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {{"--db", true}}, kUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 1)
        return usage(err, "region takes one TEXT", kUsage);
    const std::string path = parsed->value("--db").value_or(net::kDefaultDatabaseName);
    auto db = net::LocationDatabase::Load(path);
    const auto sink = [&out](std::string_view line) { out << common::GbkToUtf8(line) << '\n'; };
    switch (net::SearchRegion(db ? &*db : nullptr, parsed->positional[0], sink)) {
    case net::RegionSearchOutcome::Ignored:
        return fail(err, "TEXT must be 1 to " + std::to_string(net::kRegionInputLimit - 1) + " bytes in GBK");
    case net::RegionSearchOutcome::NoDatabase:
        return fail(err, "cannot load the location database: " + db.error().message);
    case net::RegionSearchOutcome::Searched:
        break;
    }
    return kExitOk;
}

} // namespace cli
