// WinInet is part of the system, so the clients that POSIX keeps out of the program run in it.
#include "platform/HttpClient.h"
#include "platform/ProxyFetcher.h"

namespace platform {

std::unique_ptr<HttpClient> MakeHelperHttpClient(std::string)
{
    return MakeHttpClient();
}

common::Result<std::unique_ptr<ProxyFetcher>> LoadProxyFetcher(const std::string&)
{
    if (auto fetcher = MakeProxyFetcher())
        return fetcher;
    return common::MakeError(common::ErrorCode::NotFound, std::string(kNoProxyFetcherText));
}

} // namespace platform
