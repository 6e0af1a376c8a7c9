// norvane-cli locdb build|dump
#include "cli/Commands.h"
#include "cli/LocdbCsv.h"
#include "common/File.h"
#include "common/Ipv4.h"
#include "common/Text.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "net/LocationDatabaseBuilder.h"

#include <array>
#include <optional>

namespace cli {

namespace {

constexpr std::string_view kBuildUsage =
    "usage: norvane-cli locdb build IN.csv OUT [--iso]\n"
    "  Builds a location database OUT from CSV rows start,end,country[,area]: dotted or decimal\n"
    "  addresses, UTF-8 texts, '#' starts a comment line. Rows must ascend and not overlap.\n"
    "  With --iso the third column is an ISO 3166-1 alpha-2 code, stored as the country's Chinese\n"
    "  name with the code as the area (a code without a name as 未知地区); rows with the code ??\n"
    "  (unknown) are skipped and counted.\n";
constexpr std::string_view kDumpUsage =
    "usage: norvane-cli locdb dump DB\n"
    "  Prints the database DB as CSV rows start,end,country,area (dotted addresses, UTF-8 texts).\n";

constexpr std::uint64_t kMaxCsvSize = std::uint64_t(512) << 20;

int build(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {{"--iso", false}}, kBuildUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 2)
        return usage(err, "locdb build takes IN.csv and OUT", kBuildUsage);
    const std::string& inPath = parsed->positional[0];
    const bool iso = parsed->has("--iso");
    auto input = common::ReadWholeFile(inPath, kMaxCsvSize);
    if (!input)
        return fail(err, input.error().message);
    net::LocationDatabaseBuilder builder;
    const auto unknownRows = ReadLocationCsv(common::AsText(*input), iso, builder);
    if (!unknownRows)
        return fail(err, inPath + ":" + unknownRows.error().message);
    auto bytes = builder.build();
    if (!bytes)
        return fail(err, inPath + ": " + bytes.error().message);
    if (auto st = common::WriteFile(parsed->positional[1], *bytes, kOutputDurability); !st)
        return fail(err, st.error().message);
    out << parsed->positional[1] << ": " << builder.rangeCount() << " ranges, " << builder.distinctTextCount()
        << " distinct texts, " << bytes->size() << " bytes";
    if (*unknownRows != 0)
        out << "; " << *unknownRows << " rows of unknown country (\?\?) skipped";
    out << '\n';
    return kExitOk;
}

int dump(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {}, kDumpUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 1)
        return usage(err, "locdb dump takes DB", kDumpUsage);
    const std::string& path = parsed->positional[0];
    auto db = net::LocationDatabase::Load(path, net::LocationDatabase::Index::Skip);
    if (!db)
        return fail(err, db.error().message);
    if (const auto reason = NotDatabaseReason(*db, path))
        return fail(err, *reason);
    std::size_t damaged = 0;
    for (std::size_t i = 0; i < db->entryCount(); ++i) {
        const auto r = db->record(i);
        if (!r) {
            if (damaged++ == 0)
                err << "norvane-cli: " << path << ": entry " << i << " is damaged\n";
            continue;
        }
        out << common::FormatDotted(net::SwapBytes(r->start)) << ',' << common::FormatDotted(net::SwapBytes(r->end))
            << ',' << CsvField(common::GbkToUtf8(r->country)) << ',' << CsvField(common::GbkToUtf8(r->area)) << '\n';
    }
    if (damaged != 0)
        return fail(err, path + ": " + std::to_string(damaged) + " damaged entries left out");
    if (db->indexTruncated())
        return fail(err, path + ": the index is truncated after " + std::to_string(db->entryCount()) + " entries");
    return kExitOk;
}

} // namespace

std::optional<std::string> NotDatabaseReason(const net::LocationDatabase& db, const std::string& path)
{
    if (db.entryCount() != 0)
        return std::nullopt;
    return path + ": not a location database (its index lies outside the file)";
}

int runLocdb(Args args, std::ostream& out, std::ostream& err)
{
    static const std::array commands = {
        Command{"build", "build a location database from CSV", build},
        Command{"dump", "print a location database as CSV", dump},
    };
    return dispatch("norvane-cli locdb", commands, args, out, err);
}

} // namespace cli
