// Hand-laid location database bytes, for records that the builder never writes and for damage.
#pragma once

#include "common/Bytes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

class RawDatabase
{
public:
    RawDatabase() : m_bytes(8, 0) {}

    std::uint32_t pos() const { return static_cast<std::uint32_t>(m_bytes.size()); }

    // Appends bytes as they are; returns where they start.
    std::uint32_t raw(std::string_view bytes)
    {
        const auto at = pos();
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return at;
    }
    std::uint32_t text(std::string_view t) { return raw(std::string(t) + '\0'); }
    std::uint32_t u32(std::uint32_t v)
    {
        const auto at = pos();
        common::PutFixed32(m_bytes, v);
        return at;
    }
    std::uint32_t pointer(std::uint8_t mode, std::uint32_t offset)
    {
        const auto at = pos();
        m_bytes.push_back(mode);
        common::PutFixed24(m_bytes, offset);
        return at;
    }
    // Starts a record: its end address. The location part follows at the returned offset + 4.
    std::uint32_t record(std::uint32_t end) { return u32(end); }

    void range(std::uint32_t start, std::uint32_t recordOffset) { m_index.emplace_back(start, recordOffset); }

    // Appends the index and fills in the header.
    common::Bytes finish() const
    {
        common::Bytes out = m_bytes;
        const auto first = static_cast<std::uint32_t>(out.size());
        for (const auto& [start, offset] : m_index) {
            common::PutFixed32(out, start);
            common::PutFixed24(out, offset);
        }
        common::EncodeFixed32(out.data(), first);
        common::EncodeFixed32(out.data() + 4, static_cast<std::uint32_t>(first + 7 * (m_index.size() - 1)));
        return out;
    }

private:
    common::Bytes m_bytes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_index;
};

} // namespace testing_support
