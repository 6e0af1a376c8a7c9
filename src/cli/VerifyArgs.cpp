#include "cli/VerifyArgs.h"

#include "common/Ipv4.h"
#include "feed/FeedLoader.h"
#include "feed/SettingsFile.h"
#include "platform/FileLimit.h"
#include "verify/JudgeUrl.h"

#include <algorithm>

namespace cli {

std::size_t FitWindowToFileLimit(tester::CheckOptions& window, std::ostream& err)
{
    const std::size_t files = platform::RaiseOpenFileLimit();
    const std::size_t room = files > kWindowReservedFiles + 1 ? files - kWindowReservedFiles : 1;
    const auto wanted = static_cast<std::size_t>(std::max(window.parallel, 1));
    if (room < wanted) {
        window.parallel = static_cast<std::int32_t>(room);
        err << "norvane-cli: checking at most " << room << " at once, not " << wanted
            << " (the open-file limit is " << files << ")" << std::endl;
    }
    return files;
}

std::string NoSocketMessage(std::size_t fileLimit)
{
    return "no socket could be opened for a check (the open-file limit is " + std::to_string(fileLimit)
        + "); raise it, as with ulimit -n";
}

void VerifyArgs::apply(tester::CheckOptions& window, platform::ProxyFetchOptions& fetch) const
{
    window.parallel = parallel;
    window.connectLimit = timeout;
    fetch.connectTimeout = timeout;
    fetch.totalTimeout = 2 * timeout;
}

std::optional<feed::ProxyKind> kindOption(const ParsedArgs& parsed)
{
    const auto kind = parsed.value("--kind");
    if (!kind || *kind == "http")
        return feed::ProxyKind::Http;
    if (*kind == "socks5")
        return feed::ProxyKind::Socks5;
    return std::nullopt;
}

std::optional<std::int32_t> boundedOption(const ParsedArgs& parsed, std::string_view name, std::int32_t fallback,
    std::int32_t min, std::int32_t max, std::string& message)
{
    const auto text = parsed.value(name);
    if (!text)
        return fallback;
    const auto value = common::ParseDecimal(*text, static_cast<std::uint64_t>(max));
    if (!value || *value < static_cast<std::uint64_t>(min)) {
        message = std::string(name) + " is a number from " + std::to_string(min) + " to " + std::to_string(max);
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<VerifyArgs> readVerifyArgs(const ParsedArgs& parsed, bool windowAlone, std::string& message,
    std::int32_t maxParallel)
{
    VerifyArgs args;
    args.verify = parsed.has("--verify");
    if (!args.verify) {
        for (const std::string_view name : {"--judge", "--judge-key", "--tunnel", "--timeout", "--parallel"}) {
            const bool windowOption = name == "--parallel" || name == "--timeout";
            if (parsed.has(name) && !(windowAlone && windowOption)) {
                message = std::string(name) + " goes with --verify";
                return std::nullopt;
            }
        }
    }
    const auto parallel
        = boundedOption(parsed, "--parallel", tester::kDefaultParallel, 1, maxParallel, message);
    const auto timeout = boundedOption(parsed, "--timeout", kDefaultTimeoutMs, kMinTimeoutMs, kMaxTimeoutMs, message);
    if (!parallel || !timeout)
        return std::nullopt;
    args.parallel = *parallel;
    args.timeout = std::chrono::milliseconds(*timeout);
    args.tunnel = parsed.has("--tunnel");
    args.judge = parsed.value("--judge").value_or("");
    args.judgeKey = parsed.value("--judge-key").value_or("");
    if (!args.judge.empty()) {
        if (auto checked = verify::ResolveJudgeUrl(args.judge, ""); !checked) {
            message = checked.error().message;
            return std::nullopt;
        }
    }
    return args;
}

common::Result<std::string> JudgeFromSettings(const std::string& option)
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

} // namespace cli
