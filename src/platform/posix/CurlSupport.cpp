// What the feed's libcurl client needs.
#include "CurlSupport.h"

#include <mutex>

namespace platform {

CURLcode CurlGlobalInit()
{
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

bool HasScheme(std::string_view url, std::initializer_list<std::string_view> schemes)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view given = url.substr(0, colon);
    for (std::string_view scheme : schemes) {
        if (scheme.size() != given.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < given.size() && same; ++i) {
            char c = given[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = c == scheme[i];
        }
        if (same)
            return true;
    }
    return false;
}

curl_slist* AppendNoCacheHeaders(curl_slist* headers)
{
    for (const char* line : { "Cache-Control: no-cache", "Pragma: no-cache" }) {
        curl_slist* longer = curl_slist_append(headers, line);
        if (longer == nullptr) {
            curl_slist_free_all(headers);
            return nullptr;
        }
        headers = longer;
    }
    return headers;
}

} // namespace platform
