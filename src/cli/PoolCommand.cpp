// norvane-cli pool: a pool of proxies kept fresh from sources, checked again and again.
#include "cli/CliTexts.h"
#include "common/Url.h"
#include "cli/Commands.h"
#include "cli/PoolRows.h"
#include "cli/PoolRunner.h"
#include "cli/ProxyRows.h"
#include "cli/VerifyArgs.h"
#include "common/Text.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "platform/Interrupt.h"
#include "pool/Clock.h"
#include "pool/Schedule.h"
#include "pool/SqlitePoolStore.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <thread>

namespace cli {

namespace {

constexpr std::string_view kAddUsage
    = "usage: norvane-cli pool add [--pool FILE] [--period MIN] FILE|URL...\n"
      "  Adds sources to the pool (Norvane.pool in the current directory, or --pool FILE): lists in\n"
      "  every form check reads, or Norvane feeds, fetched again every MIN minutes (default 10).\n";
constexpr std::string_view kSourcesUsage
    = "usage: norvane-cli pool sources [--pool FILE] [--json]\n"
      "  The pool's sources and what their last fetch added, saw again and refused.\n";
constexpr std::string_view kStatsUsage
    = "usage: norvane-cli pool stats [--pool FILE] [--json]\n"
      "  The pool by state and kind, its checks in all and over the last 24 hours, its sources.\n";

#define NORVANE_POOL_CHECK_HELP                                                                                \
    "  --judge URL      the judge to verify through (else the one Norvane.dat names, else the local\n"         \
    "                   publisher's); --tunnel as for check\n"                                                 \
    "  --judge-key KEY|FILE  the key the judge signs with, as for check (else the settings' judge-key\n"    \
    "                   line); without one only the nonce each check sends is checked\n"                       \
    "  --connect-only   a connect passes; no judge\n"                                                          \
    "  --parallel N     checks at once, 1..65536 (default 2000, fewer when the open-file limit is lower)\n"     \
    "  --timeout MS     a check's limit, 100..60000 (default 3000)\n"                                          \
    "  --recheck MIN    a proxy that passed is checked again after MIN minutes (default 5, or Ns for\n"       \
    "                   seconds); one that failed waits that, doubling up to 6 h\n"                           \
    "  --drop-after N   failures in a row that remove a proxy that never passed (default 3)\n"

constexpr std::string_view kRunUsage
    = "usage: norvane-cli pool run [--pool FILE] [CHECK OPTIONS]\n"
      "  Fetches the sources and checks the proxies whenever they are due, until Ctrl-C (which ends\n"
      "  after the checks in flight); progress on stderr.\n" NORVANE_POOL_CHECK_HELP;
constexpr std::string_view kOnceUsage
    = "usage: norvane-cli pool once [--pool FILE] [--all] [CHECK OPTIONS]\n"
      "  One pass: fetches the sources that are due and checks the proxies that are due (--all:\n"
      "  every proxy), then prints what it did.\n" NORVANE_POOL_CHECK_HELP;
constexpr std::string_view kListUsage
    = "usage: norvane-cli pool list [--pool FILE] [--all] [FILTERS] [--json|--csv|--proxychains|--plain]\n"
      "  The proxies that passed their last check, best first (--all: every proxy with its state).\n"
      "  --kind K          http, socks4, socks4a or socks5\n"
      "  --anonymity A     elite or anonymous\n"
      "  --country TEXT    a part of the exit's location\n"
      "  --max-ms N        median check time at most N\n"
      "  --min-uptime PCT  passed at least PCT% of the checks of the last 24 hours\n"
      "  --limit N         at most N rows\n";

#undef NORVANE_POOL_CHECK_HELP

#define NORVANE_POOL_CHECK_OPTIONS                                                                            \
    { "--pool", true }, { "--judge", true }, { "--judge-key", true }, { "--tunnel", false },                     \
        { "--connect-only", false },                \
        { "--parallel", true }, { "--timeout", true }, { "--recheck", true }, { "--drop-after", true }

std::string poolPath(const ParsedArgs& parsed)
{
    return parsed.value("--pool").value_or(std::string(kDefaultPoolFile));
}

// Only add makes a store: elsewhere a mistyped --pool would read as an empty pool.
std::optional<std::string> missingPool(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::exists(path, ec) || ec)
        return std::nullopt;
    return "no pool at " + path + " (pool add makes one)";
}

common::Result<std::unique_ptr<pool::PoolStore>> openPool(const ParsedArgs& parsed, bool create = false)
{
    const std::string path = poolPath(parsed);
    if (!create)
        if (auto why = missingPool(path))
            return common::MakeError(common::ErrorCode::NotFound, *why);
    return pool::OpenSqlitePool(path);
}

int runAdd(const ParsedArgs& parsed, std::ostream& out, std::ostream& err)
{
    if (parsed.positional.empty())
        return usage(err, "pool add takes one or more FILE|URL", kAddUsage);
    std::string message;
    const auto period = boundedOption(parsed, "--period", 10, 1, 7 * 24 * 60, message);
    if (!period)
        return usage(err, message, kAddUsage);
    auto store = openPool(parsed, true);
    if (!store)
        return fail(err, store.error().message);
    const pool::SystemClock clock;
    for (const std::string& where : parsed.positional) {
        std::string location = where;
        const bool url = location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
        if (!url) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(location, ec))
                return fail(err, location + " is neither a file nor an http(s) URL");
            // The pool may run from another directory.
            location = std::filesystem::absolute(location, ec).lexically_normal().string();
        }
        auto added = (*store)->addSource(location, pool::TimeMs { *period } * 60 * 1000, clock.now());
        if (!added)
            return fail(err, added.error().message);
        out << "source " << added->id << ": " << common::ShownUrl(added->location) << ", every " << *period << " min\n";
    }
    return kExitOk;
}

int runSources(const ParsedArgs& parsed, std::ostream& out, std::ostream& err)
{
    auto store = openPool(parsed);
    if (!store)
        return fail(err, store.error().message);
    auto sources = (*store)->sources();
    if (!sources)
        return fail(err, sources.error().message);
    if (parsed.has("--json")) {
        nlohmann::json rows = nlohmann::json::array();
        for (const pool::SourceRecord& s : *sources)
            rows.push_back({ { "id", s.id }, { "location", common::ShownUrl(s.location) }, { "periodMinutes", s.periodMs / 60000 },
                { "lastFetched", s.lastFetched ? nlohmann::json(pool::FormatIsoUtc(s.lastFetched)) : nullptr },
                { "lastChanged", s.lastChanged ? nlohmann::json(pool::FormatIsoUtc(s.lastChanged)) : nullptr },
                { "lastResult", s.lastResult.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.lastResult) },
                { "listed", s.lastListed }, { "added", s.lastAdded }, { "seenAgain", s.lastSeenAgain },
                { "refused", s.lastRefused }, { "fetches", s.fetches }, { "failures", s.failures } });
        out << rows.dump(2) << '\n';
        return kExitOk;
    }
    for (const pool::SourceRecord& s : *sources) {
        out << s.id << "  " << common::ShownUrl(s.location) << "  every " << s.periodMs / 60000 << " min\n    ";
        if (s.lastFetched == 0) {
            out << "not fetched yet\n";
            continue;
        }
        out << "last " << pool::FormatIsoUtc(s.lastFetched) << ": " << s.lastResult << "; " << s.lastListed
            << " listed, " << s.lastAdded << " new, " << s.lastSeenAgain << " seen again, " << s.lastRefused
            << " refused lines; " << s.fetches << " fetches, " << s.failures << " failed\n";
    }
    return kExitOk;
}

// Lines on stderr for what a round of fetches did.
void reportSources(const std::vector<pool::SourceRun>& runs, std::ostream& err)
{
    for (const pool::SourceRun& run : runs) {
        const pool::SourceRecord& s = run.source;
        err << "norvane-cli: source " << s.id << " " << common::ShownUrl(s.location) << ": ";
        if (run.failed)
            err << s.lastResult << ", skipped\n";
        else if (s.lastResult == "not modified")
            err << "not modified\n";
        else
            err << s.lastListed << " listed, " << s.lastAdded << " new, " << s.lastSeenAgain << " seen again, "
                << s.lastRefused << " refused lines\n";
    }
}

// Runs passes until stop (or after one pass with once): the work of run and once.
int runPasses(const ParsedArgs& parsed, bool once, std::ostream& out, std::ostream& err)
{
    std::string message;
    const auto options = ReadPoolRunOptions(parsed, true, message);
    if (!options)
        return usage(err, message, once ? kOnceUsage : kRunUsage);
    if (auto why = missingPool(options->poolPath))
        return fail(err, *why);
    const bool all = parsed.has("--all");
    if (!options->connectOnly) {
        if (!options->judgeKey)
            err << NoticeWords(tester::ReadNotice::UnsignedJudge, Lang::En) << '\n';
        err << "norvane-cli: asking the judge at " << options->judge << '\n';
    }
    net::StartSockets();
    if (auto st = net::LoadLocationDatabase(); !st)
        err << "norvane-cli: no location database, exit locations stay empty: " << st.error().message << '\n';
    auto runner = PoolRunner::Open(*options);
    if (!runner) {
        net::FreeLocationDatabase();
        net::StopSockets();
        return fail(err, runner.error().message);
    }
    platform::InterruptWatch interrupt;
    std::stop_source stop;
    ProgressLine progress(err);
    const pool::PassObserver observer = [&](const pool::PassProgress& p) {
        if (interrupt.requested())
            stop.request_stop();
        std::ostringstream line;
        line << p.finished << '/' << p.due << " checked, " << p.inFlight << " in flight, " << p.passed << " passed";
        if (stop.stop_requested())
            line << "; ending after the checks in flight";
        progress.show(line.str());
    };
    int code = kExitOk;
    for (;;) {
        auto fetched = (*runner)->fetchSources(false, stop.get_token());
        if (!fetched) {
            code = fail(err, fetched.error().message);
            break;
        }
        reportSources(*fetched, err);
        auto pass = (*runner)->pass(all, stop.get_token(), observer);
        progress.end();
        if (!pass) {
            code = fail(err, pass.error().message);
            break;
        }
        if (once) {
            out << DescribePass(*pass) << '\n';
            break;
        }
        err << "norvane-cli: pass: " << DescribePass(*pass) << '\n';
        // Sleeps until something is due, looking at Ctrl-C often.
        while (!interrupt.requested()) {
            auto next = (*runner)->nextDue();
            if (!next) {
                code = fail(err, next.error().message);
                break;
            }
            if (*next && **next <= (*runner)->clock().now())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (code != kExitOk || interrupt.requested())
            break;
    }
    net::FreeLocationDatabase();
    net::StopSockets();
    return code;
}

int runList(const ParsedArgs& parsed, std::ostream& out, std::ostream& err)
{
    int forms = 0;
    for (const std::string_view f : { "--json", "--csv", "--proxychains", "--plain" })
        forms += parsed.has(f) ? 1 : 0;
    if (forms > 1)
        return usage(err, "--json, --csv, --proxychains and --plain are ways to print; choose one", kListUsage);
    std::string message;
    auto filter = ReadPoolFilter(
        [&](std::string_view name) { return parsed.value("--" + std::string(name)); }, message);
    if (!filter)
        return usage(err, "--" + message, kListUsage);
    filter->all = parsed.has("--all");
    auto store = openPool(parsed);
    if (!store)
        return fail(err, store.error().message);
    auto records = (*store)->proxies({});
    auto sources = (*store)->sources();
    if (!records || !sources)
        return fail(err, (!records ? records.error() : sources.error()).message);
    const pool::TimeMs now = pool::SystemClock().now();
    const auto rows = pool::SelectBest(std::move(*records), *filter, now);
    SourceNames names;
    for (const pool::SourceRecord& s : *sources)
        names[s.id] = common::ShownUrl(s.location);
    if (parsed.has("--json")) {
        nlohmann::json json = nlohmann::json::array();
        for (const auto& r : rows)
            json.push_back(PoolRowJson(r, names, now));
        out << json.dump(2) << '\n';
    } else if (parsed.has("--csv")) {
        PrintPoolCsv(out, rows, names, now);
    } else if (parsed.has("--proxychains")) {
        for (const auto& r : rows)
            out << ProxychainsLine(r) << '\n';
    } else if (parsed.has("--plain")) {
        for (const auto& r : rows)
            out << PlainLine(r) << '\n';
    } else {
        PrintPoolTable(out, rows, now);
    }
    return kExitOk;
}

int runStats(const ParsedArgs& parsed, std::ostream& out, std::ostream& err)
{
    auto store = openPool(parsed);
    if (!store)
        return fail(err, store.error().message);
    auto records = (*store)->proxies({});
    auto sources = (*store)->sources();
    auto totals = (*store)->totals();
    if (!records || !sources || !totals)
        return fail(err, (!records ? records.error() : !sources ? sources.error() : totals.error()).message);
    const pool::TimeMs now = pool::SystemClock().now();
    std::map<std::string, std::map<std::string, std::int64_t>> byKind;
    std::map<std::string, std::int64_t> byState;
    std::int64_t checks24h = 0;
    std::int64_t passes24h = 0;
    std::int64_t due = 0;
    for (const pool::ProxyRecord& r : *records) {
        const std::string state(pool::StateName(pool::StateOf(r)));
        ++byState[state];
        ++byKind[r.kind][state];
        const pool::DayCounts day = pool::LastDay(r.recent, now);
        checks24h += day.checks;
        passes24h += day.passes;
        due += r.nextCheck <= now ? 1 : 0;
    }
    std::int64_t failingSources = 0;
    for (const pool::SourceRecord& s : *sources)
        failingSources += s.lastFetched != 0 && s.lastResult != "ok" && s.lastResult != "not modified"
                && s.lastResult.rfind("ok,", 0) != 0
            ? 1
            : 0;
    nlohmann::json json = {
        { "proxies", totals->proxies },
        { "byState", { { "new", byState["new"] }, { "working", byState["working"] }, { "failing", byState["failing"] } } },
        { "byKind", byKind },
        { "due", due },
        { "checks", totals->checks },
        { "passes", totals->passes },
        { "checks24h", checks24h },
        { "passes24h", passes24h },
        { "added", totals->added },
        { "removed", totals->removed },
        { "sources", sources->size() },
        { "failingSources", failingSources },
    };
    if (parsed.has("--json")) {
        out << json.dump(2) << '\n';
        return kExitOk;
    }
    out << "proxies: " << totals->proxies << " (" << byState["working"] << " working, " << byState["failing"]
        << " failing, " << byState["new"] << " new); " << due << " due now\n";
    for (const auto& [kind, states] : byKind) {
        // By explicit capture: clang before 16 cannot capture a structured binding.
        const auto count = [&counts = states](const char* s) {
            const auto it = counts.find(s);
            return it == counts.end() ? std::int64_t { 0 } : it->second;
        };
        out << "  " << kind << ": " << count("working") << " working of "
            << count("working") + count("failing") + count("new") << '\n';
    }
    out << "checks: " << totals->checks << " in all, " << totals->passes << " passed; last 24 h: " << checks24h
        << ", " << passes24h << " passed\n";
    out << "proxies added: " << totals->added << ", removed: " << totals->removed << '\n';
    out << "sources: " << sources->size() << ", " << failingSources << " failing at their last fetch\n";
    return kExitOk;
}

// Parses a sub-command's arguments; none takes positional ones but add.
template <int (*Body)(const ParsedArgs&, std::ostream&, std::ostream&)>
int entry(std::string_view name, Args args, std::initializer_list<OptionDef> options, std::string_view usageText,
    std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, options, usageText, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (name != "add" && !parsed->positional.empty())
        return usage(err, "pool " + std::string(name) + " takes no " + parsed->positional.front(), usageText);
    return Body(*parsed, out, err);
}

int runOnce(const ParsedArgs& parsed, std::ostream& out, std::ostream& err)
{
    return runPasses(parsed, true, out, err);
}

int runRun(const ParsedArgs& parsed, std::ostream& out, std::ostream& err)
{
    return runPasses(parsed, false, out, err);
}

int add(Args args, std::ostream& out, std::ostream& err)
{
    return entry<runAdd>("add", args, { { "--pool", true }, { "--period", true } }, kAddUsage, out, err);
}

int sources(Args args, std::ostream& out, std::ostream& err)
{
    return entry<runSources>("sources", args, { { "--pool", true }, { "--json", false } }, kSourcesUsage, out, err);
}

int run(Args args, std::ostream& out, std::ostream& err)
{
    return entry<runRun>("run", args, { NORVANE_POOL_CHECK_OPTIONS }, kRunUsage, out, err);
}

int once(Args args, std::ostream& out, std::ostream& err)
{
    return entry<runOnce>("once", args, { NORVANE_POOL_CHECK_OPTIONS, { "--all", false } }, kOnceUsage, out, err);
}

int list(Args args, std::ostream& out, std::ostream& err)
{
    return entry<runList>("list", args,
        { { "--pool", true }, { "--all", false }, { "--kind", true }, { "--anonymity", true }, { "--country", true },
            { "--max-ms", true }, { "--min-uptime", true }, { "--limit", true }, { "--json", false },
            { "--csv", false }, { "--proxychains", false }, { "--plain", false } },
        kListUsage, out, err);
}

int stats(Args args, std::ostream& out, std::ostream& err)
{
    return entry<runStats>("stats", args, { { "--pool", true }, { "--json", false } }, kStatsUsage, out, err);
}

} // namespace

int runPool(Args args, std::ostream& out, std::ostream& err)
{
    static constexpr Command commands[] = {
        { "add", "add sources: list files or URLs, or feeds", add },
        { "sources", "the sources and their last fetch", sources },
        { "run", "fetch and check whatever is due, until Ctrl-C", run },
        { "once", "one pass over what is due, or over every proxy", once },
        { "list", "the working proxies, best first", list },
        { "stats", "the pool by state, kind and source", stats },
    };
    return dispatch("norvane-cli pool", commands, args, out, err);
}

} // namespace cli
