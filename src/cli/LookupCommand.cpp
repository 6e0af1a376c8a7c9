// norvane-cli lookup
#include "cli/Commands.h"
#include "common/Text.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"

namespace cli {

namespace {

constexpr std::string_view kUsage =
    "usage: norvane-cli lookup [--db FILE] ADDRESS...\n"
    "  Prints one line per ADDRESS (a dotted address or a host name): the address it resolves to, a\n"
    "  tab, and its location from the database FILE (default: Lociram.Dat in the current directory).\n"
    "  An ADDRESS that does not resolve prints 255.255.255.255 and -.\n";

} // namespace

int runLookup(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {{"--db", true}}, kUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.empty())
        return usage(err, "lookup takes at least one ADDRESS", kUsage);
    const std::string path = parsed->value("--db").value_or(net::kDefaultDatabaseName);
    auto db = net::LocationDatabase::Load(path);
    if (!db)
        return fail(err, "cannot load the location database: " + db.error().message);
    // Every answer is then "-"; say why once rather than leave the user guessing.
    if (const auto reason = NotDatabaseReason(*db, path))
        err << "norvane-cli: warning: " << *reason << '\n';
    const bool started = net::StartSockets();
    for (const auto& argument : parsed->positional) {
        const std::uint32_t ip = net::ResolveAddress(argument);
        out << net::DottedQuad(ip) << '\t' << common::GbkToUtf8(net::LocateAddress(*db, ip)) << '\n';
    }
    if (started)
        net::StopSockets();
    return kExitOk;
}

} // namespace cli
