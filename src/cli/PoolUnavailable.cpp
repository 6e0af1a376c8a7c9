// norvane-cli pool where there is no pool store: the build for Windows, for which Debian ships no
// SQLite.
#include "cli/Commands.h"
#include "cli/FeedServer.h"
#include "cli/PoolSource.h"

namespace cli {

int runPool(Args, std::ostream&, std::ostream& err)
{
    return fail(err, "pool is not available in this build: its store needs SQLite, which the Windows build lacks");
}

} // namespace cli

namespace cli {

int runServePool(const ParsedArgs&, FeedServerOptions, std::size_t, std::ostream&, std::ostream& err)
{
    return fail(err, "serve --pool is not available in this build: the pool's store needs SQLite, which the "
                     "Windows build lacks");
}

} // namespace cli

namespace cli {

common::Result<std::unique_ptr<endpoint::UpstreamSource>> MakePoolSource(
    std::string path, std::optional<feed::ProxyKind>, endpoint::CheckSettings)
{
    return common::MakeError(common::ErrorCode::InvalidArgument,
        path + " is a pool store, which this build cannot read: its store needs SQLite, which the Windows build lacks");
}

} // namespace cli
