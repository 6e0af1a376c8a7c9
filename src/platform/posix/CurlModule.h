// The module that holds the verification fetcher on libcurl, so that a program can load libcurl
// and its TLS libraries only when it first verifies (LoadProxyFetcher).
#pragma once

#include "platform/ProxyFetcher.h"

namespace platform {

// Beside the program that loads it.
inline constexpr const char* kCurlModule = "norvane-curl.so";
inline constexpr const char* kCurlModuleEntry = "norvane_curl_make_proxy_fetcher";

} // namespace platform

// The module's one entry: MakeProxyFetcher()'s fetcher, owned by the caller, or nullptr.
extern "C" platform::ProxyFetcher* norvane_curl_make_proxy_fetcher();
