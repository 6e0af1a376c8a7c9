// Dense ids for location parts (24-bit file positions), for work done once per distinct location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace net {

// Open addressing over the parts seen so far; a real database has a few hundred. Not thread-safe.
class PartIds
{
public:
    // Ids start at 0, or at 1 with `reserved` taking id 0.
    PartIds() = default;
    explicit PartIds(std::uint32_t reserved) : m_parts{reserved} {}

    // The part's id: the next free one when the part is new.
    std::uint32_t idOf(std::uint32_t part)
    {
        std::size_t h = slot(part, m_keys.size());
        while (m_keys[h] != 0 && m_keys[h] != part + 1)
            h = (h + 1) & (m_keys.size() - 1);
        if (m_keys[h] != 0)
            return m_ids[h];
        const auto id = static_cast<std::uint32_t>(m_parts.size());
        m_parts.push_back(part);
        m_keys[h] = part + 1;
        m_ids[h] = id;
        if (m_parts.size() * 2 > m_keys.size())
            grow();
        return id;
    }

    // Id to part.
    const std::vector<std::uint32_t>& parts() const { return m_parts; }

private:
    static std::size_t slot(std::uint32_t part, std::size_t size)
    {
        return static_cast<std::size_t>((part * 0x9E3779B1u) >> 8) & (size - 1);
    }

    void grow()
    {
        std::vector<std::uint32_t> keys(m_keys.size() * 2, 0);
        std::vector<std::uint32_t> ids(keys.size());
        for (std::size_t j = 0; j < m_keys.size(); ++j) {
            if (m_keys[j] == 0)
                continue;
            std::size_t h = slot(m_keys[j] - 1, keys.size());
            while (keys[h] != 0)
                h = (h + 1) & (keys.size() - 1);
            keys[h] = m_keys[j];
            ids[h] = m_ids[j];
        }
        m_keys.swap(keys);
        m_ids.swap(ids);
    }

    std::vector<std::uint32_t> m_keys = std::vector<std::uint32_t>(1024, 0); // part + 1; 0 is free
    std::vector<std::uint32_t> m_ids = std::vector<std::uint32_t>(1024);
    std::vector<std::uint32_t> m_parts;
};

} // namespace net
