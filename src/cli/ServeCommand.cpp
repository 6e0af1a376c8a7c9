// norvane-cli serve: a small feed publisher and judge for the local network and for tests.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "cli/AccessLog.h"
#include "cli/Commands.h"
#include "cli/FeedServer.h"
#include "cli/KeyFile.h"
#include "cli/ServedFeed.h"
#include "common/Base64.h"
#include "common/Ipv4.h"
#include "platform/FileLimit.h"
#include "platform/Signature.h"

namespace cli {

namespace {

constexpr std::string_view kServeUsage
    = "usage: norvane-cli serve [--bind ADDRESS] [--port N] [--max-connections N] [--max-per-client N]\n"
      "                         [--read-timeout MS] [--idle-timeout MS] [--threads N] [--key FILE]\n"
      "                         FEED.json|FEED.container\n"
      "  Publishes the feed at http://ADDRESS:N/norvane/norvane.rar (default 127.0.0.1:8086; port 0\n"
      "  takes any free port). A .json file is a feed description as for feed pack and is packed at\n"
      "  start and again whenever the file changes; any other file must be a valid feed container.\n"
      "  Logs one line per request to stdout; Ctrl-C stops it.\n"
      "\n"
      "  http://ADDRESS:N/norvane/judge is a proxy judge: it answers a GET with text/plain, lines\n"
      "  ending in LF, telling the client what reached it:\n"
      "    norvane-judge 1                      always the first line\n"
      "    nonce 0011...eeff                    the client's ?n=NONCE (32 hex digits), when given\n"
      "    peer 127.0.0.2                       the IPv4 address the request came from\n"
      "    header X-Forwarded-For: 127.0.0.1    one line per request header but Host, in order\n"
      "    omitted 3                            how many headers were left out, when any were\n"
      "    sig MEUCIQ...                        ECDSA P-256 signature of every byte before it\n"
      "  At most 64 header lines, each cut to 1024 bytes, and 16 KiB in all. The judge keeps no\n"
      "  state, so any number of publishers can stand behind a load balancer.\n"
      "\n"
      "  --key FILE           the judge's private key (PKCS#8, as key new writes it; readable by its\n"
      "                       owner alone). Without it FEED.key beside the feed file (or the pool's\n"
      "                       FILE.key), made at the first start. A .json feed's settings gain the\n"
      "                       line judge-key BASE64.\n"
      "\n"
      "  --max-connections N  connections held at once, 1 to 1000000 (default 10000, and no more\n"
      "                       than the open-file limit allows); past it new ones are closed at once\n"
      "  --max-per-client N   connections one client address may hold, 1 to 1000000 (default 256);\n"
      "                       past it that address's new ones are closed at once\n"
      "  --read-timeout MS    a request's header must arrive within MS milliseconds (default 10000)\n"
      "  --idle-timeout MS    a kept-alive connection may wait MS for its next request (default 30000)\n"
      "  --threads N          event loops, one thread each, 1 to 256 (default: one per processor core);\n"
      "                       each connection stays on one, and its judge answers are signed there\n"
      "\n"
      "  serve --pool FILE [--feed-info FILE] [--public-url URL] [--feed-size N] [--parallel N]\n"
      "        [--timeout MS] [--recheck MIN] [--drop-after N] [--tunnel]\n"
      "  publishes a pool instead of a feed file: its scheduler runs inside the publisher, checking\n"
      "  through this judge at URL (default http://ADDRESS:N), and the feed holds the best N of each\n"
      "  kind (default 1000) that passed within the recheck period, rebuilt after each pass; its\n"
      "  version, settings and news come from --feed-info (a description as for feed pack). Also\n"
      "  /norvane/proxies.txt and /norvane/proxies.json (the working proxies, with pool list's\n"
      "  filters as query parameters: kind, anonymity, country, max-ms, min-uptime, limit) and\n"
      "  /metrics (Prometheus text).\n";

// Files the process keeps for itself beside its connections: the feed, the log, the loop's own.
constexpr std::size_t kReservedFiles = 64;

std::optional<std::uint64_t> parseNumber(const ParsedArgs& parsed, std::string_view name, std::uint64_t fallback,
    std::uint64_t min, std::uint64_t max)
{
    const auto text = parsed.value(name);
    if (!text)
        return fallback;
    const auto value = common::ParseDecimal(*text, max);
    if (!value || *value < min)
        return std::nullopt;
    return value;
}

} // namespace

int runServe(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args,
        { { "--bind", true }, { "--port", true }, { "--max-connections", true }, { "--max-per-client", true },
            { "--read-timeout", true }, { "--idle-timeout", true }, { "--threads", true }, { "--pool", true }, { "--feed-info", true },
            { "--public-url", true }, { "--feed-size", true }, { "--parallel", true }, { "--timeout", true },
            { "--recheck", true }, { "--drop-after", true }, { "--tunnel", false }, { "--key", true } },
        kServeUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    const bool fromPool = parsed->has("--pool");
    if (parsed->positional.size() != (fromPool ? 0u : 1u))
        return usage(err, fromPool ? "serve --pool takes no feed file" : "serve takes one feed file", kServeUsage);
    if (!fromPool)
        for (const std::string_view name : { "--feed-info", "--public-url", "--feed-size", "--parallel", "--timeout",
                 "--recheck", "--drop-after", "--tunnel" })
            if (parsed->has(name))
                return usage(err, std::string(name) + " goes with --pool", kServeUsage);
    FeedServerOptions options;
    options.bind = parsed->value("--bind").value_or("127.0.0.1");
    const auto port = parseNumber(*parsed, "--port", 8086, 0, 65535);
    if (!port)
        return usage(err, "--port takes a number from 0 to 65535", kServeUsage);
    options.port = static_cast<std::uint16_t>(*port);
    const auto cap = parseNumber(*parsed, "--max-connections", options.maxConnections, 1, 1000000);
    if (!cap)
        return usage(err, "--max-connections takes a number from 1 to 1000000", kServeUsage);
    const auto perClient = parseNumber(*parsed, "--max-per-client", options.maxPerClient, 1, 1000000);
    if (!perClient)
        return usage(err, "--max-per-client takes a number from 1 to 1000000", kServeUsage);
    options.maxPerClient = *perClient;
    const auto threads = parseNumber(*parsed, "--threads", DefaultServeThreads(), 1, kMaxServeThreads);
    if (!threads)
        return usage(err, "--threads takes a number from 1 to 256", kServeUsage);
    options.threads = static_cast<std::size_t>(*threads);
    const auto readTimeout = parseNumber(*parsed, "--read-timeout", 10000, 1, 3600000);
    const auto idleTimeout = parseNumber(*parsed, "--idle-timeout", 30000, 1, 3600000);
    if (!readTimeout || !idleTimeout)
        return usage(err, "--read-timeout and --idle-timeout take milliseconds from 1 to 3600000", kServeUsage);
    options.readTimeout = std::chrono::milliseconds(*readTimeout);
    options.idleTimeout = std::chrono::milliseconds(*idleTimeout);

    // The key first: a publisher that cannot sign would hand out proofs a proxy can fake.
    const std::string keyPath = parsed->value("--key").value_or(
        (fromPool ? *parsed->value("--pool") : parsed->positional[0]) + ".key");
    auto key = LoadKeyFile(keyPath);
    if (!key && !parsed->has("--key") && key.error().code == common::ErrorCode::NotFound) {
        key = MakeKeyFile(keyPath);
        if (key)
            err << "norvane-cli: made the judge's key " << keyPath << std::endl;
        else if (key.error().code == common::ErrorCode::Refused)
            key = LoadKeyFile(keyPath); // another start made it meanwhile
    }
    if (!key)
        return fail(err, "the judge's key: " + key.error().message);
    options.judgeKey = key->get();
    const std::string publicKey = common::EncodeBase64((*key)->publicKey());
    err << "norvane-cli: the judge signs with " << keyPath << ", judge-key " << publicKey << std::endl;

    if (fromPool)
        return runServePool(*parsed, options, *cap, out, err);
    FeedHolder holder;
    ServedFeed feed(parsed->positional[0], holder);
    feed.setJudgeKey(publicKey);
    if (auto st = feed.load(); !st)
        return fail(err, st.error().message);
    return ServeUntilStopped(holder, &feed, options, *cap, kReservedFiles, feed.path(), {}, {}, out, err);
}

int ServeUntilStopped(const FeedHolder& holder, ServedFeed* watched, FeedServerOptions options, std::size_t cap,
    std::size_t reserved, const std::string& what, const std::function<common::Status(std::uint16_t port)>& bound,
    const std::function<void()>& stopping, std::ostream& out, std::ostream& err)
{
    // Every connection is a file: the cap must fit what the system lets us open, beside the few
    // each loop keeps for itself (its poller, its wake-up, its listener).
    reserved += 4 * (options.threads == 0 ? DefaultServeThreads() : options.threads);
    const std::size_t files = platform::RaiseOpenFileLimit();
    const std::size_t fits = files > 2 * reserved ? files - reserved : reserved;
    options.maxConnections = std::min<std::size_t>(cap, fits);
    if (options.maxConnections < cap)
        err << "norvane-cli: holding at most " << options.maxConnections << " connections (the open-file limit is "
            << files << ")" << std::endl;

    // Every line the publisher writes goes through the log, so a reader that stops reading holds
    // nothing up.
    AccessLog log(out);
    FeedServer server(holder, log, options);
    const auto port = server.listen();
    if (!port)
        return fail(err, port.error().message);
    if (bound)
        if (auto st = bound(*port); !st)
            return fail(err, st.error().message);

    // Installed before the first line, so a stop that follows it is never missed.
    server.stopOnInterrupt();
#ifdef SIGPIPE
    // A reader of the log that hangs up must not end the publisher.
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
#endif
    // An IPv6 address in a URL goes in brackets.
    const std::string host = options.bind.find(':') != std::string::npos ? '[' + options.bind + ']' : options.bind;
    log.line("serving " + what + " at http://" + host + ':' + std::to_string(*port) + std::string(kFeedPath));
    if (watched)
        watched->watch(log);
    server.run();
    if (stopping)
        stopping();
    if (watched)
        watched->stopWatching();
    log.line("stopped");
    if (!log.close()) {
        // The log's reader takes nothing, and its writer is stuck in a write to it: ending the
        // usual way would flush the same output and wait with it forever.
        std::_Exit(kExitOk);
    }
#ifdef SIGPIPE
    std::signal(SIGPIPE, previousPipe);
#endif
    return kExitOk;
}

} // namespace cli
