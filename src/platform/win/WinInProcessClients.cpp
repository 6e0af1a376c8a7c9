// WinInet is part of the system, so the fetcher that POSIX keeps in a module runs in the program.
#include "platform/HttpClient.h"
#include "platform/ProxyFetcher.h"

namespace platform {

common::Result<std::unique_ptr<ProxyFetcher>> LoadProxyFetcher(const std::string&)
{
    if (auto fetcher = MakeProxyFetcher())
        return fetcher;
    return common::MakeError(common::ErrorCode::NotFound, std::string(kNoProxyFetcherText));
}

} // namespace platform
