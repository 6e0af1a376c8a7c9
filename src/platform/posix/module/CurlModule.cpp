// The module norvane-curl.so: everything else in it is hidden (see src/app/CMakeLists.txt).
#include "../CurlModule.h"

extern "C" __attribute__((visibility("default"))) platform::ProxyFetcher* norvane_curl_make_proxy_fetcher()
{
    return platform::MakeProxyFetcher().release();
}
