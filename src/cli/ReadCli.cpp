// norvane-cli read: one read command in the current directory, as the main window runs it.
#include "cli/CliFeedSource.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/KeyFile.h"
#include "cli/ProxyRows.h"
#include "cli/StderrObserver.h"
#include "cli/VerifyArgs.h"
#include "common/Text.h"
#include "feed/FeedLoader.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "platform/HttpClient.h"
#include "platform/ProxyFetcher.h"
#include "proxy/AsioProxyFetcher.h"
#include "tester/ListText.h"
#include "tester/ReadCommand.h"
#include "tester/ReadTexts.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace cli {

namespace {

constexpr std::string_view kReadUsage =
    "usage: norvane-cli read [--kind socks5|http] [--no-test] [--allow-private] [--json] [--lang en|zh]\n"
    "       norvane-cli read --verify [--judge URL] [--judge-key KEY|FILE] [--parallel N] [--rounds N]\n"
    "                        [--tunnel] [--timeout MS] [--kind socks5|http] [--allow-private] [--json]\n"
    "                        [--lang en|zh]\n"
    "  Runs one read in the current directory, as the main window does: reads Norvane.dat for the\n"
    "  data URL, downloads the feed, draws proxies of the kind (default http), probes them unless\n"
    "  --no-test, locates them in Lociram.Dat and prints the ten rows ordered by speed: a table, or\n"
    "  with --json an array of {ip, port, status, elapsedMs, location}. status is 1 connected,\n"
    "  -1 not connected or untested, -2 stopped, -3 no socket. Progress goes to stderr.\n"
    "  --verify keeps only proxies that fetch the judge: after one direct question to the judge,\n"
    "  up to N checks at once (--parallel, 1..512, default 50) each probe the connect and then\n"
    "  GET the judge through the proxy, until ten distinct addresses passed or N rounds of 50\n"
    "  draws (--rounds, 1..100, default 3) are spent. The judge is --judge, else the fourth line\n"
    "  of the feed's settings when they have six lines or more, else /norvane/judge on the data\n"
    "  URL's host; http only. Each answer must repeat the check's nonce and be signed with the\n"
    "  judge's key: --judge-key (base64, or a file), else the feed's judge-key line; without one\n"
    "  only the nonce is checked, and stderr says so. --tunnel asks HTTP proxies for a CONNECT\n"
    "  tunnel. --timeout (100..60000, default 3000) limits the connect, and twice it the whole\n"
    "  fetch. Rows then also carry verified, verifyMs, anonymity (transparent, anonymous, elite,\n"
    "  unknown), exitIp, exitLocation, failure and signed.\n"
    "  A feed whose data URL is not on this machine or its network may not aim the probes there:\n"
    "  its proxies in private, loopback, link-local, CGNAT, multicast and reserved ranges are left\n"
    "  out of the draw, and stderr says how many; --allow-private draws them too.\n"
    "  --lang zh says why verification could not start, and the stage and notes on stderr, in the\n"
    "  desktop program's Chinese; the default, en, in English.\n";



class CliFrontEnd final : public tester::ReadFrontEnd
{
public:
    CliFrontEnd(std::ostream& out, std::ostream& err, bool json, Lang lang)
        : m_out(out), m_err(err), m_json(json), m_lang(lang)
    {
    }

    bool messageShown() const { return m_messageShown; }

    void readStarted(std::string_view) override {}
    void showProgress(std::string_view text) override { m_err << common::GbkToUtf8(text) << '\n'; }
    void closeProgress() override { endLine(); }
    void showMessage(std::string_view text, std::string_view title) override
    {
        endLine();
        m_messageShown = true;
        m_err << "norvane-cli: " << common::GbkToUtf8(title) << ": " << common::GbkToUtf8(text) << '\n';
    }
    void judgeFailed(const verify::JudgeFailure& failure) override
    {
        endLine();
        m_messageShown = true;
        m_err << "norvane-cli: " << JudgeFailureWords(failure, m_lang) << '\n';
    }
    void notice(tester::ReadNotice notice) override
    {
        if (notice == tester::ReadNotice::UnsignedJudge) {
            endLine();
            m_err << NoticeWords(notice, m_lang) << '\n';
        }
    }
    void privateLeftOut(std::int32_t count, std::int32_t drawable) override
    {
        endLine();
        m_err << PrivateLeftOutWords(count, drawable, m_lang) << '\n';
    }
    void stageChanged(tester::ReadStage stage) override
    {
        endLine();
        m_err << StageWords(stage, m_lang) << '\n';
    }
    void pump(const tester::ReadProgress& p) override
    {
        if (p.stage == tester::ReadStage::AskingJudge)
            return;
        if (p.stage == tester::ReadStage::Verifying) {
            std::ostringstream line;
            line << p.drawn << '/' << p.budget << " drawn, " << p.checks.connecting << " connecting, "
                 << p.checks.verifying << " verifying, " << p.checks.connected << " answered, " << p.kept
                 << " verified";
            m_progress.show(line.str());
            return;
        }
        // One line per batch, rewritten in place; the tally after the polls ends it, with the round's
        // own finds in the kept count.
        m_err << "\rround " << p.round + 1 << ": " << p.batch.finished << '/' << p.batch.count << " probed, "
              << p.batch.connected << " answered, " << p.kept << " kept" << std::flush;
        if (p.tallied)
            m_err << '\n';
    }
    void showResults(const tester::ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection) override
    {
        if (m_json)
            printJson(table);
        else
            printTable(table, sortColumn, sortDirection);
    }
    void showVerifiedResults(
        std::span<const tester::CheckedRow> rows, std::int32_t sortColumn, std::int32_t sortDirection) override
    {
        if (!m_json) {
            PrintCheckedTable(m_out, rows, true, sortColumn, sortDirection);
            return;
        }
        nlohmann::json json = nlohmann::json::array();
        for (const auto& row : rows)
            json.push_back(ProxyRowJson(row, true));
        m_out << json.dump(2) << '\n';
    }

    // The kind the rows are of, for their JSON.
    void setKind(feed::ProxyKind kind) { m_kind = kind; }

private:
    void endLine() { m_progress.end(); }

    void printJson(const tester::ResultTable& table)
    {
        nlohmann::json rows = nlohmann::json::array();
        for (const auto& e : table) {
            tester::CheckedRow row;
            row.entry = e;
            row.kind = m_kind;
            rows.push_back(ProxyRowJson(row, false));
        }
        m_out << rows.dump(2) << '\n';
    }

    void printTable(const tester::ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection)
    {
        constexpr std::size_t kWidths[tester::kListColumns - 1] = {17, 8, 6, 8};
        std::string line;
        for (std::int32_t c = 1; c <= tester::kListColumns; ++c) {
            const auto caption = common::GbkToUtf8(tester::ColumnCaption(c, sortColumn, sortDirection));
            line += c < tester::kListColumns ? padded(caption, kWidths[c - 1]) : caption;
        }
        m_out << line << '\n';
        for (const auto& e : table) {
            const auto cells = tester::ListCells(e);
            line.clear();
            for (std::size_t c = 0; c < cells.size(); ++c) {
                const auto text = common::GbkToUtf8(cells[c]);
                line += c + 1 < cells.size() ? padded(text, kWidths[c]) : text;
            }
            m_out << line << '\n';
        }
    }

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_json;
    feed::ProxyKind m_kind = feed::ProxyKind::Http;
    Lang m_lang;
    bool m_messageShown = false;
    ProgressLine m_progress {m_err};
};

} // namespace

int runRead(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args,
        {{"--kind", true}, {"--no-test", false}, {"--json", false}, {"--rounds", true}, {"--allow-private", false},
            {"--lang", true},
            NORVANE_VERIFY_OPTIONS},
        kReadUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (!parsed->positional.empty())
        return usage(err, "read takes no arguments", kReadUsage);
    std::string message;
    const auto verify = readVerifyArgs(*parsed, false, message);
    if (!verify)
        return usage(err, message, kReadUsage);
    if (!verify->verify && parsed->has("--rounds"))
        return usage(err, "--rounds goes with --verify", kReadUsage);
    if (verify->verify && parsed->has("--no-test"))
        return usage(err, "--verify tests every proxy; it cannot go with --no-test", kReadUsage);
    const auto rounds = boundedOption(*parsed, "--rounds", tester::kMaxRounds, 1, tester::kMaxVerifyRounds, message);
    if (!rounds)
        return usage(err, message, kReadUsage);
    const auto kindOrNone = kindOption(*parsed);
    if (!kindOrNone)
        return usage(err, "--kind is socks5 or http", kReadUsage);
    const feed::ProxyKind kind = *kindOrNone;
    const auto lang = parsed->has("--lang") ? ParseLang(parsed->value("--lang").value_or("")) : Lang::En;
    if (!lang)
        return usage(err, "--lang is en or zh", kReadUsage);
    std::unique_ptr<platform::ProxyFetcher> fetcher;
    std::shared_ptr<const platform::SignatureVerifier> judgeKey;
    if (!verify->judgeKey.empty()) {
        auto key = JudgeKeyOption(verify->judgeKey);
        if (!key)
            return fail(err, key.error().message);
        judgeKey = *key;
    }
    if (verify->verify) {
        fetcher = proxy::MakeProxyFetcher();
        // Said before any download.
        if (!fetcher) {
            verify::JudgeFailure failure;
            failure.trouble = verify::JudgeTrouble::NoFetcher;
            failure.detail = std::string(tester::kNoFetcherReason);
            return fail(err, JudgeFailureWords(failure, *lang));
        }
    }

    // The window's start-up: the socket layer, the location database, the feed.
    net::StartSockets();
    if (auto st = net::LoadLocationDatabase(); !st)
        err << "norvane-cli: no location database, locations read \"-\": " << st.error().message << '\n';
    auto http = platform::MakeHttpClient();
    CliFeedSource source(*http, err);
    source.reload();

    CliFrontEnd frontEnd(out, err, parsed->has("--json"), *lang);
    frontEnd.setKind(kind);
    tester::ReadOptions readOptions;
    readOptions.allowPrivate = parsed->has("--allow-private");
    tester::ReadCommand command(
        source, [](std::uint32_t ipKey) { return std::string(net::LookupLocation(ipKey)); }, frontEnd,
        readOptions);
    tester::ReadOutcome outcome;
    if (verify->verify) {
        tester::VerifiedReadOptions options;
        options.fetcher = fetcher.get();
        options.judgeUrl = verify->judge;
        options.judgeKey = judgeKey;
        options.rounds = *rounds;
        options.tunnel = verify->tunnel;
        verify->apply(options.window, options.fetch);
        // The connects on the fetcher's event loop too: no thread per probe.
        options.window.connectInFetcher = true;
        FitWindowToFileLimit(options.window, err);
        outcome = command.VerifiedReadExecute(kind, options);
    } else {
        outcome = command.ReadDataExecute(kind, !parsed->has("--no-test"));
    }

    net::FreeLocationDatabase();
    net::StopSockets();
    switch (outcome) {
    case tester::ReadOutcome::Filled:
        return kExitOk;
    case tester::ReadOutcome::NoFeed:
    case tester::ReadOutcome::TooManyReads:
    case tester::ReadOutcome::JudgeFailed:
        return kExitBadInput; // the message is on stderr already
    default:
        return fail(err, "the read did not complete");
    }
}

} // namespace cli
