// Chinese names of ISO 3166-1 alpha-2 codes, for locdb build --iso.
#pragma once

#include <optional>
#include <string_view>

namespace cli {

// The GBK name of an upper-case two-letter code, or nothing when the table has none. The table was
// generated once from ICU's locale data (scripts/country-names.cpp), with a few registry codes
// (AP, EU) added, so that the CLI needs no ICU at run time.
std::optional<std::string_view> ChineseCountryName(std::string_view code);

// The name stored for a code the table lacks: ZZ's, "未知地区".
std::string_view UnknownCountryName();

} // namespace cli
