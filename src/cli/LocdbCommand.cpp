// norvane-cli locdb build|dump
#include "cli/Commands.h"
#include "cli/CountryNames.h"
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

// Splits one CSV line into fields. A field may be quoted ("a, b"), with "" for a quote inside;
// blanks around a field are dropped. Nothing when a quote is left open or stray text follows one.
std::optional<std::vector<std::string>> SplitCsv(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        std::string field;
        if (pos < line.size() && line[pos] == '"') {
            ++pos;
            for (;;) {
                if (pos >= line.size())
                    return std::nullopt;
                if (line[pos] == '"') {
                    if (pos + 1 < line.size() && line[pos + 1] == '"') {
                        field += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field += line[pos++];
            }
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
                ++pos;
            if (pos < line.size() && line[pos] != ',')
                return std::nullopt;
        } else {
            const std::size_t comma = line.find(',', pos);
            const std::size_t stop = comma == std::string_view::npos ? line.size() : comma;
            field = std::string(line.substr(pos, stop - pos));
            while (!field.empty() && (field.back() == ' ' || field.back() == '\t'))
                field.pop_back();
            pos = comma == std::string_view::npos ? line.size() : comma;
        }
        fields.push_back(std::move(field));
        if (pos >= line.size())
            return fields;
        ++pos; // the comma
    }
}

// A dotted address or a decimal number, as a host-order number.
std::optional<std::uint32_t> ParseAddressField(std::string_view text)
{
    if (text.find('.') != std::string_view::npos) {
        const auto v = common::ParseDotted(text);
        if (!v)
            return std::nullopt;
        return net::SwapBytes(*v);
    }
    const auto v = common::ParseDecimal(text, 0xFFFFFFFF);
    if (!v)
        return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Quotes a CSV field when it needs it.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"") == std::string::npos && (text.empty() || (text.front() != ' ' && text.back() != ' ')))
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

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
    std::string_view text = common::AsText(*input);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);

    net::LocationDatabaseBuilder builder;
    std::size_t lineNumber = 0;
    std::size_t unknownRows = 0;
    for (std::string_view line : common::SplitLines(text)) {
        ++lineNumber;
        const auto bad = [&](const std::string& why) {
            return fail(err, inPath + ":" + std::to_string(lineNumber) + ": " + why);
        };
        const std::size_t firstChar = line.find_first_not_of(" \t");
        if (firstChar == std::string_view::npos || line[firstChar] == '#')
            continue;
        const auto fields = SplitCsv(line);
        if (!fields)
            return bad("a quoted field is not closed");
        if (fields->size() < 3 || fields->size() > 4)
            return bad("expected start,end,country[,area]");
        const auto start = ParseAddressField((*fields)[0]);
        const auto end = ParseAddressField((*fields)[1]);
        if (!start || !end)
            return bad("an address is neither dotted nor a decimal number up to 4294967295");
        std::string country;
        std::string area;
        if (iso) {
            std::string code = (*fields)[2];
            for (char& c : code)
                c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            if (fields->size() == 4)
                return bad("with --iso a row is start,end,code");
            // Registries mark ranges of no known country so; they have no location to store.
            if (code == "??") {
                ++unknownRows;
                continue;
            }
            if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z')
                return bad("'" + (*fields)[2] + "' is not an ISO 3166-1 alpha-2 code");
            country = ChineseCountryName(code).value_or(UnknownCountryName());
            area = code;
        } else {
            const auto c = common::Utf8ToGbk((*fields)[2]);
            const auto a = common::Utf8ToGbk(fields->size() == 4 ? (*fields)[3] : std::string());
            if (!c || !a)
                return bad("a text is not UTF-8 or holds a character that GBK lacks");
            country = *c;
            area = *a;
        }
        if (auto st = builder.add(*start, *end, country, area); !st)
            return bad(st.error().message);
    }
    auto bytes = builder.build();
    if (!bytes)
        return fail(err, inPath + ": " + bytes.error().message);
    if (auto st = common::WriteFile(parsed->positional[1], *bytes, kOutputDurability); !st)
        return fail(err, st.error().message);
    out << parsed->positional[1] << ": " << builder.rangeCount() << " ranges, " << builder.distinctTextCount()
        << " distinct texts, " << bytes->size() << " bytes";
    if (unknownRows != 0)
        out << "; " << unknownRows << " rows of unknown country (\?\?) skipped";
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
