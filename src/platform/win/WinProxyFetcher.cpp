// No proxy fetcher on Windows: it rests on libcurl's SOCKS5 and HTTP proxy support, and there is
// no libcurl for mingw here; WinInet speaks no SOCKS5.
#include "platform/ProxyFetcher.h"

namespace platform {

std::unique_ptr<ProxyFetcher> MakeProxyFetcher()
{
    return nullptr;
}

} // namespace platform
