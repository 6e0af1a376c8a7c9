// norvane-cli region
#include "cli/Commands.h"
#include "common/Text.h"
#include "net/LocationDatabase.h"
#include "net/RegionSearch.h"

#include <unordered_map>

namespace cli {

namespace {

constexpr std::string_view kUsage =
    "usage: norvane-cli region [--db FILE] TEXT\n"
    "  Prints every range of the database FILE (default: Lociram.Dat in the current directory)\n"
    "  whose country or area contains TEXT, then a summary line. TEXT is compared as GBK bytes and\n"
    "  must be 1 to 199 of them.\n";

// Converted line tails kept at once; a region of more distinct texts starts over.
constexpr std::size_t kMaxCachedTails = 4096;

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
    // The search walks the entries; the lookup index would go unused.
    auto db = net::LocationDatabase::Load(path, net::LocationDatabase::Index::Skip);
    if (db) {
        if (const auto reason = NotDatabaseReason(*db, path))
            err << "norvane-cli: warning: " << *reason << '\n';
    }
    // The search takes GBK; a text GBK cannot hold is searched and matches nothing.
    const auto gbk = common::Utf8ToGbk(parsed->positional[0]);
    const auto text = gbk ? std::optional<std::string_view>(*gbk) : std::nullopt;
    // A region has thousands of lines but few distinct texts: each line is its ASCII columns and
    // a tail from its first non-ASCII byte on (a GBK lead byte, as all before it is single-byte),
    // and each distinct tail is converted once. Output goes out in batches.
    std::unordered_map<std::string, std::string> tails;
    const std::pair<const std::string, std::string>* last = nullptr;
    std::string pending;
    const auto sink = [&](std::string_view line) {
        std::size_t ascii = 0;
        while (ascii < line.size() && static_cast<unsigned char>(line[ascii]) < 0x80)
            ++ascii;
        pending.append(line.substr(0, ascii));
        if (ascii < line.size()) {
            // Consecutive lines mostly share their tail: the last one is checked before the map.
            const std::string_view tail = line.substr(ascii);
            if (last == nullptr || last->first != tail) {
                auto it = tails.find(std::string(tail));
                if (it == tails.end()) {
                    if (tails.size() >= kMaxCachedTails)
                        tails.clear();
                    it = tails.emplace(tail, common::GbkToUtf8(tail)).first;
                }
                last = &*it;
            }
            pending += last->second;
        }
        pending += '\n';
        if (pending.size() >= 64 * 1024) {
            out << pending;
            pending.clear();
        }
    };
    const auto outcome = net::SearchRegion(db ? &*db : nullptr, text, sink);
    out << pending;
    if (!outcome)
        return fail(err, outcome.error().message);
    switch (*outcome) {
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
