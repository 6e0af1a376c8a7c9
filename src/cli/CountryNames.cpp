#include "cli/CountryNames.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace cli {

namespace {

struct CountryName
{
    std::string_view code;
    std::string_view gbk;
};

constexpr CountryName kNames[] = {
#include "cli/CountryNames.inc"
};

static_assert(std::is_sorted(std::begin(kNames), std::end(kNames),
    [](const CountryName& a, const CountryName& b) { return a.code < b.code; }));

} // namespace

std::optional<std::string_view> ChineseCountryName(std::string_view code)
{
    const auto it = std::lower_bound(std::begin(kNames), std::end(kNames), code,
        [](const CountryName& n, std::string_view c) { return n.code < c; });
    if (it == std::end(kNames) || it->code != code)
        return std::nullopt;
    return it->gbk;
}

std::string_view UnknownCountryName()
{
    return *ChineseCountryName("ZZ");
}

} // namespace cli
