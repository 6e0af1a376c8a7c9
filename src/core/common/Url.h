// URLs as messages, listings and metrics show them.
#pragma once

#include <string>
#include <string_view>

namespace common {

// url with its user information (user:password@) shown as "***@", so that no message, log or
// answer of ours repeats a password someone put in a URL. Header-only: the platform layer, which
// links no core object, uses it too.
inline std::string ShownUrl(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    const std::size_t start = scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::string shown(url.substr(0, start));
    shown += "***";
    shown += url.substr(start + at);
    return shown;
}

} // namespace common
