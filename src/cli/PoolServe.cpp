// serve --pool: the publisher with the pool's scheduler inside it.
#include "cli/Commands.h"
#include "cli/FeedServer.h"
#include "cli/PoolPublisher.h"
#include "cli/ServedFeed.h"
#include "cli/VerifyArgs.h"
#include "common/Base64.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "platform/Signature.h"
#include "platform/FileLimit.h"
#include "verify/Judge.h"
#include "verify/JudgeUrl.h"

namespace cli {

int runServePool(const ParsedArgs& parsed, FeedServerOptions options, std::size_t cap, std::ostream& out,
    std::ostream& err)
{
    constexpr std::string_view kUsage = "usage: norvane-cli serve --pool FILE [options]; see serve --help\n";
    std::string message;
    auto run = ReadPoolRunOptions(parsed, false, message);
    const auto feedSize = boundedOption(parsed, "--feed-size", 1000, 1, 100000, message);
    if (!run || !feedSize)
        return usage(err, message, kUsage);
    PoolPublishOptions publish;
    publish.run = std::move(*run);
    publish.feedInfoPath = parsed.value("--feed-info").value_or("");
    publish.feedSize = static_cast<std::size_t>(*feedSize);
    // The checks go through our own judge and demand its signature.
    if (options.judgeKey != nullptr) {
        auto key = platform::LoadPublicKey(options.judgeKey->publicKey());
        if (!key)
            return fail(err, "the judge's key: " + key.error().message);
        publish.run.judgeKey = std::move(*key);
        publish.judgeKey = common::EncodeBase64(options.judgeKey->publicKey());
    }
    const std::string publicUrl = parsed.value("--public-url").value_or("");
    const bool anyAddress = options.bind == "0.0.0.0" || options.bind == "::" || options.bind.empty();
    // The checks ask our own judge, which answers IPv4 clients only.
    if (publicUrl.empty() && !anyAddress && options.bind.find(':') != std::string::npos)
        return usage(err,
            "serve --pool checks through its own judge, which answers IPv4 clients only: --bind an IPv4 address, or give "
            "--public-url",
            kUsage);
    if (!publicUrl.empty()) {
        std::string base = publicUrl;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        if (auto judge = verify::ResolveJudgeUrl(base + std::string(verify::kJudgePath), ""); !judge)
            return usage(err, "--public-url: " + judge.error().message, kUsage);
    }

    std::unique_ptr<PoolPublisher> publisher;
    options.routes = [&publisher](const RouteRequest& request) -> std::optional<RouteAnswer> {
        return publisher ? publisher->route(request) : std::nullopt;
    };
    // The feed is the pool's, answered by the routes; the file feed stays empty.
    const FeedHolder unused;
    std::unique_ptr<PoolPublisher> ready;
    const auto bound = [&](std::uint16_t port) -> common::Status {
        std::string base = publicUrl;
        if (base.empty())
            base = "http://" + (anyAddress ? std::string("127.0.0.1") : options.bind) + ':' + std::to_string(port);
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        publish.publicUrl = base;
        publish.run.judge = base + std::string(verify::kJudgePath);
        ready = std::make_unique<PoolPublisher>(publish, err);
        if (auto st = ready->prepare(); !st)
            return st;
        publisher = std::move(ready);
        publisher->start();
        return common::Ok {};
    };
    net::StartSockets();
    if (auto st = net::LoadLocationDatabase(); !st)
        err << "norvane-cli: no location database, exit locations stay empty: " << st.error().message << '\n';
    // The open files are shared: a socket for each check of the window (at most half of them), the
    // rest for the publisher's connections, less a few for the store, the sources and the fetcher.
    const std::size_t files = platform::RaiseOpenFileLimit();
    publish.run.parallel
        = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(publish.run.parallel), files / 2));
    publish.run.reservedFiles = 0;
    const std::size_t reserved = 64 + static_cast<std::size_t>(publish.run.parallel);
    const int code = ServeUntilStopped(unused, nullptr, options, cap, reserved, "the pool " + publish.run.poolPath, bound,
        [&] {
            if (publisher)
                publisher->stop();
        },
        out, err);
    publisher.reset();
    net::FreeLocationDatabase();
    net::StopSockets();
    return code;
}

} // namespace cli
