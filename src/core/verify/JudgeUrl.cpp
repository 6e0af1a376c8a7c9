#include "verify/JudgeUrl.h"

#include <algorithm>
#include <cctype>

#include "verify/Judge.h"

namespace verify {

namespace {

using common::ErrorCode;
using common::MakeError;

constexpr std::string_view kSchemeMark = "://";

bool lowerEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The scheme and the authority (host and port) of url, or nothing when it has no "://" or no host.
bool splitUrl(std::string_view url, std::string_view& scheme, std::string_view& authority)
{
    const auto mark = url.find(kSchemeMark);
    if (mark == std::string_view::npos || mark == 0)
        return false;
    scheme = url.substr(0, mark);
    const std::string_view rest = url.substr(mark + kSchemeMark.size());
    authority = rest.substr(0, rest.find_first_of("/?#"));
    return !authority.empty();
}

common::Result<std::string> checked(std::string url)
{
    if (url.size() > kMaxJudgeUrlLength)
        return MakeError(ErrorCode::InvalidArgument, "the judge's URL is too long");
    for (const char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F)
            return MakeError(ErrorCode::InvalidArgument, "the judge's URL holds a space, a control byte or a byte outside ASCII");
    }
    std::string_view scheme;
    std::string_view authority;
    if (!splitUrl(url, scheme, authority))
        return MakeError(ErrorCode::InvalidArgument, "the judge's URL names no host: " + url);
    if (!lowerEquals(scheme, "http"))
        return MakeError(ErrorCode::InvalidArgument, "the judge must be an http URL: " + url);
    return url;
}

} // namespace

common::Result<std::string> ResolveJudgeUrl(std::string_view named, std::string_view dataUrl)
{
    if (!named.empty())
        return checked(std::string(named));
    // Bound before slicing, so that a hostile settings text costs nothing to refuse.
    if (dataUrl.size() > kMaxJudgeUrlLength)
        return MakeError(ErrorCode::InvalidArgument, "the data URL is too long to name a judge");
    std::string_view scheme;
    std::string_view authority;
    if (!splitUrl(dataUrl, scheme, authority))
        return MakeError(ErrorCode::InvalidArgument, "the data URL names no host for the judge: " + std::string(dataUrl));
    return checked(std::string(scheme) + std::string(kSchemeMark) + std::string(authority) + std::string(kJudgePath));
}

} // namespace verify
