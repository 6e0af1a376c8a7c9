// norvane-cli endpoint: one local address that keeps working, over proxies verified here.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "cli/CliFeedSource.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/KeyFile.h"
#include "cli/PoolRunner.h"
#include "cli/PoolSource.h"
#include "cli/ProxyRows.h"
#include "cli/VerifyArgs.h"
#include "common/Ipv4.h"
#include "common/Text.h"
#include "endpoint/Endpoint.h"
#include "endpoint/Keeper.h"
#include "endpoint/LineWriter.h"
#include "endpoint/ProxyOpener.h"
#include "endpoint/TargetPolicy.h"
#include "endpoint/VerifiedSources.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "platform/FileLimit.h"
#include "platform/HttpClient.h"
#include "platform/ProxyFetcher.h"
#include "proxy/AsioProxyFetcher.h"
#include "tester/ReadCommand.h"
#include "tester/ReadTexts.h"
#include "verify/JudgeKey.h"
#include "verify/JudgeUrl.h"

namespace cli {

namespace {

constexpr std::string_view kEndpointUsage
    = "usage: norvane-cli endpoint [--listen HOST:PORT] [--from feed|FILE|POOL] [--strategy fastest|round-robin|random]\n"
      "                            [--kind socks5|http|any] [--anonymity elite|anonymous] [--min N]\n"
      "                            [--auth USER:PASS] [--allow-private] [--json] [--judge URL]\n"
      "                            [--judge-key KEY|FILE] [--parallel N] [--timeout MS] [--max-clients N]\n"
      "                            [--idle-timeout MS] [--handshake-timeout MS] [--reverify MS] [--lang en|zh]\n"
      "  A local proxy on one port (default 127.0.0.1:8087) that speaks SOCKS5 (CONNECT, no\n"
      "  authentication or user/password) and HTTP proxying (CONNECT and absolute-form requests),\n"
      "  told apart by the first byte. Each client connection goes through one upstream proxy,\n"
      "  chosen by --strategy (default round-robin); when it fails to connect or hand-shake, the\n"
      "  next one is tried, three in all, before the client hears of it.\n"
      "  Upstreams are proxies that fetched the judge through themselves: the verified read of the\n"
      "  feed in the current directory (--from feed, the default), the proxies of a list FILE, or\n"
      "  the best of a pool store POOL (--from pool: Norvane.pool), each checked as the verified\n"
      "  check does, with the judge's key from --judge-key or the settings (without one only the\n"
      "  nonce is checked). --kind (default any) and --anonymity (elite, or anonymous: elite too) filter\n"
      "  them. One that fails twice in a row leaves the set and is checked again in the\n"
      "  background, every upstream is checked again every --reverify MS (default 180000), and\n"
      "  below --min (default 5) in service the set is refilled from its source.\n"
      "  Sessions: a user name session-NAME (SOCKS5 user/password, or HTTP Proxy-Authorization)\n"
      "  keeps one upstream for NAME while it works; country-CC takes exits in that country only\n"
      "  (known from a location database built from an ISO table). With --auth they follow the\n"
      "  user: USER-session-NAME-country-CC.\n"
      "  Safety: a listen address other than loopback needs --auth USER:PASS, and every client must\n"
      "  then authenticate; targets on loopback, private or link-local addresses are refused unless\n"
      "  --allow-private. Credentials are never logged.\n"
      "  GET /status on the same port answers JSON: the upstreams with their state, connections,\n"
      "  bytes and failures. One log line per connection on stderr, JSON with --json.\n"
      "  --max-clients N      client connections held at once (default 4096)\n"
      "  --idle-timeout MS    a tunnel with no byte either way for MS ends (default 300000)\n"
      "  --handshake-timeout MS  a client's first byte to its request (default 10000)\n"
      "  --timeout MS         the checks' connect limit and one tunnel's set-up limit (default 3000)\n"
      "  --lang zh            says why the judge could not be asked in the desktop program's Chinese;\n"
      "                       the default, en, in English\n";

constexpr std::size_t kReservedFiles = 64;

std::optional<std::pair<std::string, std::uint16_t>> parseListen(std::string_view text)
{
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto value = common::ParseDecimal(port, 65535);
    if (host.empty() || !value)
        return std::nullopt;
    return std::pair(std::string(host), static_cast<std::uint16_t>(*value));
}

std::optional<endpoint::Strategy> strategyOf(std::string_view text)
{
    if (text == "fastest")
        return endpoint::Strategy::Fastest;
    if (text == "round-robin")
        return endpoint::Strategy::RoundRobin;
    if (text == "random")
        return endpoint::Strategy::Random;
    return std::nullopt;
}

} // namespace

bool IsPoolStoreFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[16] {};
    in.read(head, sizeof head);
    return in.gcount() == sizeof head && std::string_view(head, sizeof head) == std::string_view("SQLite format 3\0", 16);
}

int runEndpoint(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args,
        { { "--listen", true }, { "--from", true }, { "--strategy", true }, { "--kind", true },
            { "--anonymity", true }, { "--min", true }, { "--auth", true }, { "--allow-private", false },
            { "--json", false }, { "--judge", true }, { "--judge-key", true }, { "--parallel", true },
            { "--timeout", true },
            { "--max-clients", true }, { "--idle-timeout", true }, { "--handshake-timeout", true },
            { "--reverify", true }, { "--lang", true } },
        kEndpointUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (!parsed->positional.empty())
        return usage(err, "endpoint takes no arguments", kEndpointUsage);

    const auto lang = parsed->has("--lang") ? ParseLang(parsed->value("--lang").value_or("")) : Lang::En;
    if (!lang)
        return usage(err, "--lang is en or zh", kEndpointUsage);
    const auto judgeFailed = [&](verify::JudgeTrouble trouble, std::string detail) {
        verify::JudgeFailure failure;
        failure.trouble = trouble;
        failure.detail = std::move(detail);
        return fail(err, JudgeFailureWords(failure, *lang));
    };

    endpoint::EndpointOptions options;
    const auto listen = parseListen(parsed->value("--listen").value_or("127.0.0.1:8087"));
    if (!listen)
        return usage(err, "--listen is HOST:PORT, or [IPv6]:PORT", kEndpointUsage);
    options.listenHost = listen->first;
    options.listenPort = listen->second;
    if (const auto auth = parsed->value("--auth")) {
        const auto colon = auth->find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == auth->size() || colon > 255
            || auth->size() - colon - 1 > 255 || auth->find('-') < colon)
            return usage(err, "--auth is USER:PASS, each 1 to 255 bytes, USER without '-'", kEndpointUsage);
        options.auth = endpoint::Credentials { auth->substr(0, colon), auth->substr(colon + 1) };
    }
    // Said before anything goes out, so a listener open to others never starts without a password.
    if (!endpoint::IsLoopbackListen(options.listenHost) && !options.auth)
        return fail(err, "listening on " + options.listenHost
                + " opens the endpoint to other machines: give --auth USER:PASS, which every client must then send");
    options.allowPrivate = parsed->has("--allow-private");
    options.jsonLog = parsed->has("--json");

    const auto strategy = strategyOf(parsed->value("--strategy").value_or("round-robin"));
    if (!strategy)
        return usage(err, "--strategy is fastest, round-robin or random", kEndpointUsage);
    std::optional<feed::ProxyKind> only;
    const std::string kind = parsed->value("--kind").value_or("any");
    if (kind == "socks5")
        only = feed::ProxyKind::Socks5;
    else if (kind == "http")
        only = feed::ProxyKind::Http;
    else if (kind != "any")
        return usage(err, "--kind is socks5, http or any", kEndpointUsage);
    std::optional<verify::Anonymity> anonymity;
    if (const auto level = parsed->value("--anonymity")) {
        if (*level == "elite")
            anonymity = verify::Anonymity::Elite;
        else if (*level == "anonymous")
            anonymity = verify::Anonymity::Anonymous;
        else
            return usage(err, "--anonymity is elite or anonymous", kEndpointUsage);
    }
    std::string message;
    const auto minimum = boundedOption(*parsed, "--min", 5, 1, 1000, message);
    const auto parallel = boundedOption(*parsed, "--parallel", tester::kDefaultParallel, 1, tester::kMaxParallel, message);
    const auto timeout = boundedOption(*parsed, "--timeout", kDefaultTimeoutMs, kMinTimeoutMs, kMaxTimeoutMs, message);
    const auto maxClients = boundedOption(*parsed, "--max-clients", 4096, 1, 1000000, message);
    const auto idle = boundedOption(*parsed, "--idle-timeout", 300000, 100, 86400000, message);
    const auto reverify = boundedOption(*parsed, "--reverify", 180000, 1000, 86400000, message);
    const auto handshake = boundedOption(*parsed, "--handshake-timeout", 10000, 100, 86400000, message);
    if (!minimum || !parallel || !timeout || !maxClients || !idle || !reverify || !handshake)
        return usage(err, message, kEndpointUsage);
    const std::string judgeOption = parsed->value("--judge").value_or("");
    if (!judgeOption.empty()) {
        if (auto checked = verify::ResolveJudgeUrl(judgeOption, ""); !checked)
            return usage(err, checked.error().message, kEndpointUsage);
    }
    options.connectTimeout = std::chrono::milliseconds(*timeout);
    options.idleTimeout = std::chrono::milliseconds(*idle);
    options.handshakeTimeout = std::chrono::milliseconds(*handshake);
    // A client is one file until its tunnel opens, two after: idle ones that never ask for a
    // tunnel may fill the limit, and a tunnel that finds no file left fails as the client's
    // (SOCKS 0x01, 502) without blaming the upstream.
    const std::size_t files = platform::RaiseOpenFileLimit();
    const std::size_t fits = files > 2 * kReservedFiles ? files - kReservedFiles : kReservedFiles;
    options.maxClients = std::min<std::size_t>(static_cast<std::size_t>(*maxClients), fits);
    if (options.maxClients < static_cast<std::size_t>(*maxClients))
        err << "norvane-cli: holding at most " << options.maxClients << " clients (the open-file limit is " << files
            << ")" << std::endl;

    auto fetcher = proxy::MakeProxyFetcher();
    if (!fetcher)
        return judgeFailed(verify::JudgeTrouble::NoFetcher, std::string(tester::kNoFetcherReason));

    net::StartSockets();
    if (auto st = net::LoadLocationDatabase(); !st)
        err << "norvane-cli: no location database, exits' countries unknown (country-CC finds none): "
            << st.error().message << '\n';
    struct Cleanup
    {
        ~Cleanup()
        {
            net::FreeLocationDatabase();
            net::StopSockets();
        }
    } cleanup;

    endpoint::CheckSettings checks;
    checks.fetcher = fetcher.get();
    checks.window.parallel = *parallel;
    checks.window.connectLimit = options.connectTimeout;
    // The connects on the fetcher's loop, not a thread per check.
    checks.window.connectInFetcher = true;
    checks.verify.fetch.connectTimeout = options.connectTimeout;
    checks.verify.fetch.totalTimeout = 2 * options.connectTimeout;
    // The tunnels are CONNECTs: an HTTP proxy is proved by one.
    checks.verify.tunnel = true;
    checks.anonymity = anonymity;
    checks.lookup = [](std::uint32_t ipKey) { return std::string(net::LookupLocation(ipKey)); };

    const std::string from = parsed->value("--from").value_or("feed");
    // A list is read again at every refill, so it may change later; a name that finds nothing
    // now is a slip.
    if (std::error_code missing; from != "feed" && from != "pool" && !std::filesystem::exists(from, missing))
        return fail(err, "no list at " + from + " (--from takes feed, pool, a pool store or a list file)");
    std::unique_ptr<platform::HttpClient> http;
    std::unique_ptr<CliFeedSource> feedSource;
    std::string named = judgeOption;
    if (from == "feed") {
        http = platform::MakeHttpClient();
        feedSource = std::make_unique<CliFeedSource>(*http, err);
        feedSource->reload();
        if (feedSource->feed().empty())
            return fail(err, common::GbkToUtf8(tester::kNoFeedText));
        if (named.empty())
            named = feed::SettingsJudgeUrl(feed::SettingsText(feedSource->feed()));
        const std::string dataUrl = feedSource->dataUrl().empty() ? std::string(feed::kDefaultDataUrl) : feedSource->dataUrl();
        auto judge = verify::ResolveJudgeUrl(named, dataUrl);
        if (!judge)
            return judgeFailed(verify::JudgeTrouble::NoJudgeUrl, judge.error().message);
        checks.verify.judgeUrl = *judge;
    } else {
        auto judge = JudgeFromSettings(judgeOption);
        if (!judge)
            return judgeFailed(verify::JudgeTrouble::NoJudgeUrl, judge.error().message);
        checks.verify.judgeUrl = *judge;
    }
    // The key as read and check take it: the option, else the feed's settings or the settings file.
    const std::string keyOption = parsed->value("--judge-key").value_or("");
    if (!keyOption.empty() || from != "feed") {
        auto key = keyOption.empty() ? JudgeKeyFromSettings("") : JudgeKeyOption(keyOption);
        if (!key)
            return fail(err, key.error().message);
        checks.verify.judgeKey = *key;
    } else if (const std::string text = feed::SettingsJudgeKey(feed::SettingsText(feedSource->feed())); !text.empty()) {
        auto key = verify::ParseJudgeKey(text);
        if (!key)
            return fail(err, "the feed's settings: " + key.error().message);
        checks.verify.judgeKey = *key;
    }
    if (!checks.verify.judgeKey)
        err << NoticeWords(tester::ReadNotice::UnsignedJudge, *lang) << '\n';
    err << StageWords(tester::ReadStage::AskingJudge, *lang) << '\n';
    verify::JudgeQuestion asked = verify::AskJudge(*fetcher, checks.verify);
    if (!asked.ownAddress)
        return fail(err, JudgeFailureWords(asked.failure, *lang));
    checks.ownAddress = *asked.ownAddress;

    std::unique_ptr<endpoint::UpstreamSource> source;
    if (from == "feed") {
        std::vector<feed::ProxyKind> kinds;
        if (!only || *only == feed::ProxyKind::Socks5)
            kinds.push_back(feed::ProxyKind::Socks5);
        if (!only || *only == feed::ProxyKind::Http)
            kinds.push_back(feed::ProxyKind::Http);
        tester::VerifiedReadOptions read;
        read.fetcher = fetcher.get();
        read.judgeUrl = checks.verify.judgeUrl;
        read.tunnel = true;
        read.fetch = checks.verify.fetch;
        read.judgeKey = checks.verify.judgeKey;
        read.window = checks.window;
        source = std::make_unique<endpoint::ReadSource>(*feedSource, kinds, read, checks,
            [words = *lang](const verify::JudgeFailure& failure) { return JudgeFailureWords(failure, words); });
    } else if (from == "pool" || IsPoolStoreFile(from)) {
        const std::string path = from == "pool" ? std::string(kDefaultPoolFile) : from;
        // Opening a store that is not there would make an empty one.
        if (!IsPoolStoreFile(path))
            return fail(err, "no pool store at " + path + " (norvane-cli pool add makes one)");
        auto pooled = MakePoolSource(path, only, checks);
        if (!pooled)
            return fail(err, pooled.error().message);
        source = std::move(*pooled);
    } else {
        source = std::make_unique<endpoint::ListSource>(from, only.value_or(feed::ProxyKind::Http), only, checks);
    }

    endpoint::LineWriter writer(err);
    const auto log = [&writer](std::string line) { writer.write(std::move(line)); };
    endpoint::UpstreamSet set(*strategy);
    endpoint::Endpoint server(options, set, endpoint::ProxyOpener(), log);
    const auto bound = server.listen();
    if (!bound)
        return fail(err, bound.error().message);

    endpoint::KeeperOptions keep;
    keep.minimum = static_cast<std::size_t>(*minimum);
    keep.reverify = std::chrono::milliseconds(*reverify);
    endpoint::Keeper keeper(set, *source, keep, [&writer](std::string line) { writer.write("norvane-cli: " + line); });
    auto filled = keeper.fill();
    if (!filled)
        err << "norvane-cli: no upstreams yet (" << filled.error().message << "); refilling in the background\n";

    server.stopOnInterrupt();
#ifdef SIGPIPE
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
#endif
    out << "endpoint at " << endpoint::FormatTarget({ options.listenHost, *bound }) << " (SOCKS5 and HTTP), "
        << set.activeCount() << " upstreams in service" << std::endl;
    if (options.auth)
        out << "not on loopback: every client must authenticate with the user and password of --auth" << std::endl;
    keeper.start();
    server.run();
#ifdef SIGPIPE
    std::signal(SIGPIPE, previousPipe);
#endif
    out << "stopped" << std::endl;
    return kExitOk;
}

} // namespace cli
