// norvane-cli feed fetch, apart from feed's other sub-commands: it alone of them loads libcurl.
#include "cli/Commands.h"
#include "cli/FeedJson.h"
#include "cli/StderrObserver.h"
#include "feed/FeedLoader.h"
#include "platform/HttpClient.h"

#include <nlohmann/json.hpp>

namespace cli {

namespace {

constexpr std::string_view kFetchUsage =
    "usage: norvane-cli feed fetch [URL]\n"
    "  Downloads the feed from the data URL in Norvane.dat in the current directory (or from URL,\n"
    "  or from http://127.0.0.1:8086/norvane/norvane.rar when there is no settings file), saves\n"
    "  the feed's settings to Norvane.dat and prints the feed as feed show does. A feed that comes\n"
    "  with validators is kept in Norvane.cache; the next fetch of the same URL sends them back,\n"
    "  and on 304 the kept copy is the feed.\n"
    "  The environment's http_proxy, https_proxy, all_proxy and no_proxy apply.\n";

int fetch(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {}, kFetchUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() > 1)
        return usage(err, "feed fetch takes at most one URL", kFetchUsage);
    feed::LoadOptions options;
    if (!parsed->positional.empty())
        options.overrideUrl = parsed->positional[0];
    auto http = platform::MakeHttpClient();
    StderrObserver observer(err);
    feed::FeedState state;
    if (auto st = feed::LoadFeed(state, *http, observer, options); !st)
        return fail(err, "no feed: " + st.error().message);
    if (auto st = feed::UpdateFromFeed(state, options.settingsPath); !st)
        return fail(err, "cannot save the settings: " + st.error().message);
    out << FeedToJson(state.feed).dump(2) << '\n';
    return kExitOk;
}

} // namespace

int runFeed(Args args, std::ostream& out, std::ostream& err)
{
    return runFeedWith(args, out, err, fetch);
}

} // namespace cli
