// What the feed's libcurl client needs: the one-time global start, the scheme check, fresh-copy headers.
#pragma once

#include <curl/curl.h>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace platform {

// Owners of libcurl's handles, so no early return leaks one.
struct EasyCleanup
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistCleanup
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

// curl_global_init, once for the process (it is not thread-safe in every libcurl build).
CURLcode CurlGlobalInit();

// True when url starts with one of schemes (lower case) and a colon, compared case-insensitively.
// libcurl would guess a scheme for a bare host name; our URLs must name theirs.
bool HasScheme(std::string_view url, std::initializer_list<std::string_view> schemes);

// Appends the request headers that ask every cache on the way for a fresh copy; nullptr when
// libcurl runs out of memory (the list passed in is then freed).
curl_slist* AppendNoCacheHeaders(curl_slist* headers);

} // namespace platform
