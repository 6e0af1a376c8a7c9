// norvane-cli check: a list of the user's own proxies, every one checked in the window, each
// result printed as it ends or, for the table and --json, in the list's order at the end.
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/KeyFile.h"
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
#include "proxy/HttpProxy.h"
#include "proxy/ProxyAddress.h"
#include "tester/CheckWindow.h"
#include "tester/ProxyList.h"
#include "tester/ReadCommand.h"
#include "tester/ReadTexts.h"
#include "verify/JudgeKey.h"
#include "verify/JudgeUrl.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace cli {

namespace {

constexpr std::string_view kCheckUsage =
    "usage: norvane-cli check [--kind socks4|socks4a|socks5|http|auto] [--verify [--judge URL]\n"
    "                         [--judge-key KEY|FILE] [--tunnel]]\n"
    "                         [--target URL [--expect TEXT] [--expect-status A-B] [--no-judge]]\n"
    "                         [--parallel N] [--timeout MS] [--first N] [--json|--jsonl|--working]\n"
    "                         [--lang en|zh] FILE|-\n"
    "  Checks every proxy of a list (FILE, a pipe or a FIFO, or - for standard input; UTF-8, or\n"
    "  UTF-16 with its byte order mark). A line is scheme://[user:pass@]host:port (socks4, socks4a,\n"
    "  socks5, socks5h, http), host:port, host:port:user:pass, host port or host<TAB>port; host is\n"
    "  an IPv4 address, [IPv6] or a name. A line without a scheme is of --kind (default http);\n"
    "  auto tries SOCKS5, SOCKS4 and HTTP in turn and keeps the first that passes. Blank lines and\n"
    "  # comments are skipped, a bad line is named on stderr with why, and skipped. At most 100000\n"
    "  proxies. Up to N checks run at once (--parallel, 1..2000, default 50): each connects and,\n"
    "  with --verify, then GETs the judge through the proxy (the judge as for read: --judge, else\n"
    "  the one Norvane.dat in the current directory names; --tunnel asks HTTP proxies for CONNECT).\n"
    "  Each fetch of the judge carries a fresh nonce, and the answer must repeat it and be signed\n"
    "  with the judge's key: --judge-key (base64, or a file such as key new's FILE.pub), else the\n"
    "  settings' judge-key line; without a key only the nonce is checked, and stderr says so.\n"
    "  --target fetches your own http URL through each proxy after the judge (or instead of it,\n"
    "  --no-judge): passed when its status is within --expect-status (default 200-399) and TEXT\n"
    "  occurs in the first 64 KiB of its body. --timeout (100..60000, default 3000) limits the\n"
    "  connect and the handshake, and twice it each fetch. --first N stops once N passed.\n"
    "  --working prints the proxies that passed, --jsonl a JSON row per proxy, both as each check\n"
    "  ends; the table and --json print every row in the list's order at the end. Passwords are\n"
    "  never printed. Locations come from Lociram.Dat. Progress on stderr. --lang zh says why the\n"
    "  judge could not be asked in the desktop program's Chinese; the default, en, in English.\n";

// The list's bound plus room for long lines: beyond this it cannot be a list we take.
constexpr std::size_t kMaxListBytes = std::size_t(64) << 20;

// Whatever stands at the name: a file, a FIFO, a pipe (/dev/fd/N) or standard input, read to its
// end, so nothing needs its size first.
common::Result<std::string> readList(const std::string& name)
{
    std::string bytes;
    const auto append = [&](std::istream& in) -> common::Status {
        char chunk[65536];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
            if (bytes.size() > kMaxListBytes)
                return common::MakeError(common::ErrorCode::InvalidArgument, "it is larger than 64 MiB");
        }
        if (in.bad())
            return common::MakeError(common::ErrorCode::IoError, "a read failed");
        return common::Ok {};
    };
    common::Status read = common::Ok {};
    if (name == "-") {
        read = append(std::cin);
    } else {
        const std::filesystem::path path(reinterpret_cast<const char8_t*>(name.c_str()));
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            return common::MakeError(common::ErrorCode::InvalidArgument, name + " is a directory");
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return common::MakeError(common::ErrorCode::NotFound,
                name + (std::filesystem::exists(path, ec) ? ": cannot open it" : ": no such file"));
        read = append(in);
    }
    if (!read) {
        proxy::WipeSecret(bytes);
        return common::MakeError(read.error().code, name + ": " + read.error().message);
    }
    auto text = proxy::DecodeListText(bytes);
    proxy::WipeSecret(bytes); // the list's passwords live on in the candidates only
    if (!text)
        return common::MakeError(text.error().code, name + ": " + text.error().message);
    return std::move(*text);
}

// --kind: a protocol, or nothing for auto; false when the value is none of them.
bool listKindOption(const ParsedArgs& parsed, std::optional<proxy::ProxyKind>& kind)
{
    const auto text = parsed.value("--kind");
    if (!text) {
        kind = proxy::ProxyKind::Http;
        return true;
    }
    if (*text == "auto") {
        kind = std::nullopt;
        return true;
    }
    kind = proxy::KindFromScheme(*text);
    return kind.has_value();
}

// --target and its company; a usage message when they do not fit together.
std::optional<verify::TargetCheck> targetOption(const ParsedArgs& parsed, bool verified, std::string& message)
{
    const auto url = parsed.value("--target");
    if (!url) {
        for (const std::string_view name : { "--expect", "--expect-status", "--no-judge" })
            if (parsed.has(name)) {
                message = std::string(name) + " goes with --target";
                return std::nullopt;
            }
        return verify::TargetCheck {};
    }
    verify::TargetCheck target;
    target.url = *url;
    std::string scheme = url->substr(0, 8);
    for (char& c : scheme)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (scheme == "https://") {
        message = "--target takes http URLs only; https targets are not supported yet";
        return std::nullopt;
    }
    if (!proxy::ParseHttpUrl(*url)) {
        message = "--target is not an http URL: " + url->substr(0, 80);
        return std::nullopt;
    }
    target.expect = parsed.value("--expect").value_or("");
    if (const auto range = parsed.value("--expect-status")) {
        const std::size_t dash = range->find('-');
        const auto low = common::ParseDecimal(range->substr(0, dash), 599);
        const auto high = dash == std::string::npos ? low : common::ParseDecimal(range->substr(dash + 1), 599);
        if (!low || !high || *low < 100 || *high < *low) {
            message = "--expect-status is a status or a range of them, 100 to 599: 200-399";
            return std::nullopt;
        }
        target.statusMin = static_cast<int>(*low);
        target.statusMax = static_cast<int>(*high);
    }
    target.noJudge = parsed.has("--no-judge");
    if (target.noJudge && verified) {
        message = "--no-judge asks no judge; drop --verify";
        return std::nullopt;
    }
    if (!target.noJudge && !verified) {
        message = "--target follows the judge: add --verify, or --no-judge for the target alone";
        return std::nullopt;
    }
    return target;
}

// A row as --json and --jsonl print it: read's fields, the host a list named, its kind and user
// (never the password), and the target's answer when one was asked.
nlohmann::json listRowJson(const tester::CheckedRow& row, bool verified, bool target, bool noJudge)
{
    nlohmann::json json = ProxyRowJson(row, verified);
    if (!row.host.empty())
        json["ip"] = row.host;
    json["kind"] = row.protocol ? nlohmann::json(proxy::KindName(*row.protocol)) : nlohmann::json();
    if (!row.user.empty())
        json["user"] = row.user;
    if (verified)
        json["failure"] = row.verify.verified ? nlohmann::json() : nlohmann::json(FailureWordsOf(row));
    if (target) {
        json["targetStatus"] = row.verify.targetStatus >= 0 ? nlohmann::json(row.verify.targetStatus) : nlohmann::json();
        json["targetMs"] = row.verify.targetMs >= 0 ? nlohmann::json(row.verify.targetMs) : nlohmann::json();
    }
    if (noJudge) {
        json["anonymity"] = nullptr;
        json["verifyMs"] = nullptr;
    }
    return json;
}

// A line --working prints, which check reads back as the same proxy: "host:port" when every line
// of the list was plain and --kind set the kind, else with its scheme (named, or found by --kind
// auto) and its user; never the password, which a user adds back for a proxy that wants one.
std::string workingLine(const tester::CheckedRow& row, bool plain)
{
    proxy::ProxyAddress address;
    address.host = row.host.empty() ? common::FormatDotted(row.entry.ip) : row.host;
    address.port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(row.entry.port));
    address.user = row.user;
    if (!row.protocol || (plain && row.user.empty()))
        return proxy::HostPort(address.host, address.port);
    return proxy::DisplayAddress(*row.protocol, address);
}

} // namespace

int runCheck(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args,
        { { "--kind", true }, { "--json", false }, { "--jsonl", false }, { "--working", false }, { "--first", true },
            { "--target", true }, { "--expect", true }, { "--expect-status", true }, { "--no-judge", false },
            { "--lang", true }, NORVANE_VERIFY_OPTIONS },
        kCheckUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 1)
        return usage(err, "check takes one FILE, or - for standard input", kCheckUsage);
    std::optional<proxy::ProxyKind> kind;
    if (!listKindOption(*parsed, kind))
        return usage(err, "--kind is socks4, socks4a, socks5, http or auto", kCheckUsage);
    std::string message;
    auto verify = readVerifyArgs(*parsed, true, message, tester::kMaxListParallel);
    if (!verify)
        return usage(err, message, kCheckUsage);
    const auto target = targetOption(*parsed, verify->verify, message);
    if (!target)
        return usage(err, message, kCheckUsage);
    const bool targeted = !target->url.empty();
    const bool verified = verify->verify || targeted;
    const int printers = parsed->has("--json") + parsed->has("--jsonl") + parsed->has("--working");
    if (printers > 1)
        return usage(err, "--json, --jsonl and --working are ways to print; choose one", kCheckUsage);
    const auto lang = parsed->has("--lang") ? ParseLang(parsed->value("--lang").value_or("")) : Lang::En;
    if (!lang)
        return usage(err, "--lang is en or zh", kCheckUsage);
    std::int32_t first = 0;
    if (parsed->has("--first")) {
        const auto n = boundedOption(*parsed, "--first", 0, 1, static_cast<std::int32_t>(tester::kMaxListProxies), message);
        if (!n)
            return usage(err, message, kCheckUsage);
        first = *n;
    }

    auto text = readList(parsed->positional.front());
    if (!text)
        return fail(err, "cannot read the list: " + text.error().message);
    tester::ProxyList list = tester::ParseProxyList(*text, kind);
    proxy::WipeSecret(*text);
    for (const auto& e : list.errors)
        err << "norvane-cli: line " << e.line << ": " << e.reason << ", skipped\n";
    if (list.tooMany)
        return fail(err, "the list holds more than " + std::to_string(tester::kMaxListProxies) + " proxies; split it");

    // Plain lines and a kind the user set: the lines printed stay plain.
    const bool plainList = !list.anyScheme && kind.has_value();
    tester::CheckOptions options;
    verify::VerifyOptions verifyOptions;
    verify->apply(options, verifyOptions.fetch);
    // Every connect runs on the fetcher's event loop: no thread per probe.
    options.connectInFetcher = true;
    const std::unique_ptr<platform::ProxyFetcher> fetcher = proxy::MakeProxyFetcher();
    std::string own;
    if (verify->verify) {
        auto judge = JudgeFromSettings(verify->judge);
        if (!judge) {
            verify::JudgeFailure failure;
            failure.trouble = verify::JudgeTrouble::NoJudgeUrl;
            failure.detail = judge.error().message;
            return fail(err, JudgeFailureWords(failure, *lang));
        }
        auto key = JudgeKeyFromSettings(verify->judgeKey);
        if (!key)
            return fail(err, key.error().message);
        verifyOptions.judgeUrl = *judge;
        verifyOptions.tunnel = verify->tunnel;
        verifyOptions.judgeKey = *key;
        if (!verifyOptions.judgeKey)
            err << NoticeWords(tester::ReadNotice::UnsignedJudge, *lang) << '\n';
        err << StageWords(tester::ReadStage::AskingJudge, *lang) << '\n';
        verify::JudgeQuestion asked = verify::AskJudge(*fetcher, verifyOptions);
        if (!asked.ownAddress)
            return fail(err, JudgeFailureWords(asked.failure, *lang));
        own = *asked.ownAddress;
    } else if (targeted) {
        verifyOptions.tunnel = verify->tunnel;
    } else {
        verifyOptions.connectOnly = true;
    }
    if (targeted)
        verifyOptions.target = *target;
    verify::Verifier verifier(*fetcher, verifyOptions, own);
    const std::size_t fileLimit = FitWindowToFileLimit(options, err);

    net::StartSockets();
    if (auto st = net::LoadLocationDatabase(); !st)
        err << "norvane-cli: no location database, locations read \"-\": " << st.error().message << '\n';
    const tester::LocationLookup lookup = [](std::uint32_t ipKey) { return std::string(net::LookupLocation(ipKey)); };
    const bool streamWorking = parsed->has("--working");
    const bool streamJson = parsed->has("--jsonl");
    const bool noJudge = targeted && target->noJudge;
    const auto total = list.proxies.size();

    // Rows in the list's order for the table and --json; streamed ones go out as they end.
    std::vector<tester::CheckedRow> rows(list.proxies.size());
    std::vector<bool> ended(list.proxies.size(), false);
    std::size_t next = 0;
    std::int32_t passed = 0;
    const tester::CheckSource source = [&]() -> std::optional<tester::CheckCandidate> {
        if (next >= list.proxies.size())
            return std::nullopt;
        tester::CheckCandidate candidate = std::move(list.proxies[next]);
        // The secret leaves the list for the check that needs it.
        proxy::WipeSecret(list.proxies[next].password);
        candidate.id = next++;
        return candidate;
    };
    ProgressLine progress(err);
    const tester::CheckSink sink = [&](const tester::CheckedRow& finished) {
        tester::CheckedRow row = finished;
        tester::LocateRow(row, lookup);
        const bool ok = tester::RowPassed(row, verifier.connectOnly());
        passed += ok ? 1 : 0;
        if (streamWorking && ok) {
            progress.end();
            out << workingLine(row, plainList) << '\n' << std::flush;
        } else if (streamJson) {
            progress.end();
            out << listRowJson(row, verified, targeted, noJudge).dump() << '\n' << std::flush;
        }
        if (const std::size_t at = row.id; at < rows.size()) {
            rows[at] = std::move(row);
            ended[at] = true;
        }
        return first == 0 || passed < first;
    };
    const tester::CheckPump pump = [&](const tester::CheckProgress& p) {
        std::ostringstream line;
        line << p.finished << '/' << total << " checked, " << p.verifying << " in progress, " << p.passed << " working";
        progress.show(line.str());
    };
    const tester::WindowEnd end = tester::RunCheckWindow(source, sink, pump, &verifier, options);
    progress.end();
    net::FreeLocationDatabase();
    net::StopSockets();
    if (end == tester::WindowEnd::NoSocket)
        return fail(err, NoSocketMessage(fileLimit));

    if (streamWorking || streamJson)
        return kExitOk;
    std::vector<tester::CheckedRow> shown;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (ended[i])
            shown.push_back(std::move(rows[i]));
    if (parsed->has("--json")) {
        nlohmann::json json = nlohmann::json::array();
        for (const auto& row : shown)
            json.push_back(listRowJson(row, verified, targeted, noJudge));
        out << json.dump(2) << '\n';
    } else {
        PrintCheckedTable(out, shown, verified, 0, 0);
    }
    return kExitOk;
}

} // namespace cli
