// norvane-cli check: a list of the user's own proxies, every one checked in the window.
#include "cli/Commands.h"
#include "cli/ProxyRows.h"
#include "cli/VerifyArgs.h"
#include "common/Ipv4.h"
#include "common/Text.h"
#include "feed/FeedLoader.h"
#include "feed/SettingsFile.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "platform/ProxyFetcher.h"
#include "proxy/AsioProxyFetcher.h"
#include "tester/CheckWindow.h"
#include "tester/ProxyList.h"
#include "tester/ReadCommand.h"
#include "tester/ReadTexts.h"
#include "verify/JudgeUrl.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <sstream>

namespace cli {

namespace {

constexpr std::string_view kCheckUsage =
    "usage: norvane-cli check [--kind socks5|http] [--verify [--judge URL] [--tunnel]] [--parallel N]\n"
    "                         [--timeout MS] [--json] [--working] FILE|-\n"
    "  Checks every proxy of a list (FILE, or - for standard input): one ip:port a line, or\n"
    "  socks5://ip:port and http://ip:port to set the kind of that line (else --kind, default\n"
    "  http); blank lines and lines starting with # are skipped, a bad line is named on stderr and\n"
    "  skipped. At most 100000 proxies, lines of at most 256 bytes. Up to N checks run at once\n"
    "  (--parallel, 1..512, default 50): each probes the connect and, with --verify, then GETs\n"
    "  the judge through the proxy (the judge as for read: --judge, else the one Norvane.dat in\n"
    "  the current directory names; --tunnel asks HTTP proxies for CONNECT). --timeout (100..60000,\n"
    "  default 3000) limits the connect, and twice it the judge's fetch. Prints every result\n"
    "  in the list's order as a table, or --json rows as read prints them, or with --working only\n"
    "  the working proxies as ip:port lines. Locations come from Lociram.Dat. Progress on stderr.\n";

// The list's own bound plus room for line ends: beyond this it cannot be a list we take.
constexpr std::size_t kMaxListBytes = tester::kMaxListProxies * (tester::kMaxListLine + 2);

common::Result<std::string> readList(const std::string& name)
{
    if (name != "-") {
        auto bytes = common::ReadWholeFile(name, kMaxListBytes);
        if (!bytes)
            return bytes.error();
        return std::string(common::AsText(*bytes));
    }
    std::string text;
    char chunk[65536];
    while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
        if (text.size() > kMaxListBytes)
            return common::MakeError(common::ErrorCode::InvalidArgument, "the list on standard input is too large");
    }
    return text;
}

// --judge, else what the settings file in the current directory names, else beside its data URL.
common::Result<std::string> judgeFromSettings(const std::string& option)
{
    if (!option.empty())
        return verify::ResolveJudgeUrl(option, "");
    std::string dataUrl(feed::kDefaultDataUrl);
    std::string named;
    if (auto text = feed::ReadSettingsText(std::string(feed::kSettingsFileName))) {
        named = feed::SettingsJudgeUrl(*text);
        if (auto settings = feed::ParseSettingsText(*text))
            dataUrl = settings->dataUrl;
    }
    return verify::ResolveJudgeUrl(named, dataUrl);
}

} // namespace

int runCheck(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {{"--kind", true}, {"--json", false}, {"--working", false}, NORVANE_VERIFY_OPTIONS},
        kCheckUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 1)
        return usage(err, "check takes one FILE, or - for standard input", kCheckUsage);
    const auto kindOrNone = kindOption(*parsed);
    if (!kindOrNone)
        return usage(err, "--kind is socks5 or http", kCheckUsage);
    const feed::ProxyKind kind = *kindOrNone;
    std::string message;
    const auto verify = readVerifyArgs(*parsed, true, message);
    if (!verify)
        return usage(err, message, kCheckUsage);
    const bool verified = verify->verify;
    if (parsed->has("--json") && parsed->has("--working"))
        return usage(err, "--json and --working are two ways to print; choose one", kCheckUsage);

    auto text = readList(parsed->positional.front());
    if (!text)
        return fail(err, "cannot read the list: " + text.error().message);
    const tester::ProxyList list = tester::ParseProxyList(*text, kind);
    for (const auto& e : list.errors)
        err << "norvane-cli: line " << e.line << ": " << e.reason << ", skipped\n";
    if (list.tooMany)
        return fail(err, "the list holds more than " + std::to_string(tester::kMaxListProxies)
                + " proxies; split it");

    tester::CheckOptions options;
    verify::VerifyOptions verifyOptions;
    verify->apply(options, verifyOptions.fetch);
    std::unique_ptr<platform::ProxyFetcher> fetcher;
    std::optional<verify::Verifier> verifier;
    if (verified) {
        const auto report = [&](std::string_view words, std::string_view reason) {
            return fail(err, common::GbkToUtf8(tester::kVerifyTitle) + ": " + common::GbkToUtf8(words)
                    + std::string(reason));
        };
        fetcher = proxy::MakeProxyFetcher();
        if (!fetcher)
            return report(tester::kCannotVerifyText, tester::kNoFetcherReason);
        auto judge = judgeFromSettings(verify->judge);
        if (!judge)
            return report(tester::kJudgeFailedText, judge.error().message);
        verifyOptions.judgeUrl = *judge;
        verifyOptions.tunnel = verify->tunnel;
        err << common::GbkToUtf8(tester::kAskingJudgeText) << '\n';
        auto own = verify::LearnOwnAddress(*fetcher, verifyOptions);
        if (!own)
            return report(tester::kJudgeFailedText, own.error().message);
        verifier.emplace(*fetcher, verifyOptions, *own);
    }

    net::StartSockets();
    if (auto st = net::LoadLocationDatabase(); !st)
        err << "norvane-cli: no location database, locations read \"-\": " << st.error().message << '\n';
    const auto total = list.proxies.size();
    ProgressLine progress(err);
    const tester::CheckPump pump = [&](const tester::CheckProgress& p) {
        std::ostringstream line;
        line << p.finished << '/' << total << " checked, " << p.connecting << " connecting, " << p.verifying
             << " verifying, " << p.passed << " working";
        progress.show(line.str());
    };
    auto rows = tester::CheckAll(list.proxies, verifier ? &*verifier : nullptr, pump, options);
    progress.end();
    const tester::LocationLookup lookup = [](std::uint32_t ipKey) { return std::string(net::LookupLocation(ipKey)); };
    for (auto& row : rows)
        tester::LocateRow(row, lookup);
    net::FreeLocationDatabase();
    net::StopSockets();

    const auto passed = [&](const tester::CheckedRow& row) {
        return verified ? row.verify.verified : row.entry.status == tester::psConnected;
    };
    if (parsed->has("--working")) {
        for (const auto& row : rows)
            if (passed(row))
                out << common::FormatDotted(row.entry.ip) << ':' << row.entry.port << '\n';
    } else if (parsed->has("--json")) {
        nlohmann::json json = nlohmann::json::array();
        for (const auto& row : rows)
            json.push_back(ProxyRowJson(row, verified));
        out << json.dump(2) << '\n';
    } else {
        PrintCheckedTable(out, rows, verified, 0, 0);
    }
    return kExitOk;
}

} // namespace cli
