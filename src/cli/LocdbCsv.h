// The CSV rows locdb build reads and locdb dump writes: start,end,country[,area].
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace net {
class LocationDatabaseBuilder;
}

namespace cli {

// Splits one CSV line into fields. A field may be quoted ("a, b"), with "" for a quote inside;
// blanks around a field are dropped. Nothing when a quote is left open or stray text follows one.
std::optional<std::vector<std::string>> SplitCsv(std::string_view line);

// A field as SplitCsv reads it back: quoted when it needs it.
std::string CsvField(const std::string& text);

// Adds the rows of text (UTF-8, an optional BOM, '#' comment lines) to builder. With iso the third
// column is an ISO 3166-1 alpha-2 code, stored as the country's Chinese name with the code as the
// area; rows of code ?? are skipped and counted. Returns that count, or an error "LINE: why".
common::Result<std::size_t> ReadLocationCsv(std::string_view text, bool iso, net::LocationDatabaseBuilder& builder);

} // namespace cli
