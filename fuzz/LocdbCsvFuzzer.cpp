// locdb build's CSV reader on arbitrary bytes; the first byte's low bit picks --iso.
//  - every line SplitCsv takes comes back field for field through CsvField;
//  - rows the reader takes build a database that loads with one readable entry per range, in
//    ascending order.
#include "cli/LocdbCsv.h"
#include "common/Text.h"
#include "net/LocationDatabase.h"
#include "net/LocationDatabaseBuilder.h"
#include "support/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool iso = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    for (std::string_view line : common::SplitLines(text)) {
        const auto fields = cli::SplitCsv(line);
        if (!fields)
            continue;
        FUZZ_CHECK(!fields->empty());
        std::string again;
        for (std::size_t i = 0; i < fields->size(); ++i)
            again += (i ? "," : "") + cli::CsvField((*fields)[i]);
        FUZZ_CHECK(cli::SplitCsv(again) == fields);
    }

    net::LocationDatabaseBuilder builder;
    const auto read = cli::ReadLocationCsv(text, iso, builder);
    if (!read) {
        FUZZ_CHECK(!read.error().message.empty());
        return 0;
    }
    auto bytes = builder.build();
    if (!bytes)
        return 0; // no rows, or more than the format holds
    const net::LocationDatabase db(std::move(*bytes), net::LocationDatabase::Index::Skip);
    FUZZ_CHECK(db.entryCount() == builder.rangeCount());
    for (std::size_t i = 0; i < db.entryCount(); ++i) {
        const auto record = db.record(i);
        FUZZ_CHECK(record && !record->country.empty());
        FUZZ_CHECK(i == 0 || db.startAddress(i) > db.startAddress(i - 1));
    }
    return 0;
}
