// Writes location databases in the file format that LocationDatabase reads.
#pragma once

#include "common/Bytes.h"
#include "common/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace net {

// Collects ranges and lays them out compactly: each distinct text is stored once; a repeated
// country is shared by a mode 2 pointer, a repeated area by a 0x02 area redirect, and a repeated
// country-and-area pair by a mode 1 redirect to the first record's location part. Not thread-safe.
class LocationDatabaseBuilder
{
public:
    // Adds the range start..end (host order, inclusive) with GBK texts. Ranges must come in
    // ascending order without overlap; country must not be empty; texts are at most 255 bytes and
    // hold no control byte (below 0x20), since 0x01 and 0x02 would read as redirections. On an
    // error nothing is added.
    common::Status add(std::uint32_t start, std::uint32_t end, std::string_view country, std::string_view area);

    std::size_t rangeCount() const { return m_ranges.size(); }
    // Different texts among the countries and areas added so far (an empty area is no text).
    std::size_t distinctTextCount() const { return m_texts.size(); }

    // The database's bytes. Fails when there are no ranges or the records and texts outgrow the
    // format's 24-bit offsets (16 MiB).
    common::Result<common::Bytes> build() const;

private:
    struct Range
    {
        std::uint32_t start;
        std::uint32_t end;
        std::uint32_t country; // index into m_textList
        std::uint32_t area;    // index into m_textList, or kNoText
    };
    static constexpr std::uint32_t kNoText = 0xFFFFFFFF;

    std::uint32_t intern(std::string_view text);

    std::vector<Range> m_ranges;
    std::unordered_map<std::string, std::uint32_t> m_texts;
    std::vector<std::string> m_textList;
};

} // namespace net
