#include "net/LocationDatabaseBuilder.h"

#include "net/LocationDatabase.h"

#include <unordered_map>

namespace net {

namespace {

constexpr std::size_t kMaxOffset = 0xFFFFFF;

common::Status CheckText(std::string_view text, const char* what)
{
    if (text.size() > kMaxLocationText)
        return common::MakeError(common::ErrorCode::InvalidArgument,
            std::string(what) + " text is longer than " + std::to_string(kMaxLocationText) + " bytes");
    for (unsigned char c : text) {
        if (c < 0x20)
            return common::MakeError(common::ErrorCode::InvalidArgument,
                std::string(what) + " text holds a control character");
    }
    return common::Ok{};
}

void AppendText(common::Bytes& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

} // namespace

std::uint32_t LocationDatabaseBuilder::intern(std::string_view text)
{
    auto [it, added] = m_texts.try_emplace(std::string(text), static_cast<std::uint32_t>(m_textList.size()));
    if (added)
        m_textList.push_back(it->first);
    return it->second;
}

common::Status LocationDatabaseBuilder::add(
    std::uint32_t start, std::uint32_t end, std::string_view country, std::string_view area)
{
    if (end < start)
        return common::MakeError(common::ErrorCode::InvalidArgument, "the range ends before it starts");
    if (!m_ranges.empty() && start <= m_ranges.back().end)
        return common::MakeError(common::ErrorCode::InvalidArgument,
            "the range does not start after the previous one ends (ranges must ascend without overlap)");
    if (country.empty())
        return common::MakeError(common::ErrorCode::InvalidArgument, "the country text is empty");
    if (auto st = CheckText(country, "the country"); !st)
        return st;
    if (auto st = CheckText(area, "the area"); !st)
        return st;
    const std::uint32_t c = intern(country);
    const std::uint32_t a = area.empty() ? kNoText : intern(area);
    m_ranges.push_back({start, end, c, a});
    return common::Ok{};
}

common::Result<common::Bytes> LocationDatabaseBuilder::build() const
{
    if (m_ranges.empty())
        return common::MakeError(common::ErrorCode::InvalidArgument, "a database needs at least one range");
    common::Bytes out(8, 0);
    std::vector<std::uint32_t> textPos(m_textList.size(), 0); // 0: not written yet
    std::unordered_map<std::uint64_t, std::uint32_t> locationPos;
    std::vector<std::uint32_t> recordPos;
    recordPos.reserve(m_ranges.size());

    for (const Range& r : m_ranges) {
        recordPos.push_back(static_cast<std::uint32_t>(out.size()));
        common::PutFixed32(out, r.end);
        const std::uint64_t key = (std::uint64_t(r.country) << 32) | r.area;
        if (auto it = locationPos.find(key); it != locationPos.end()) {
            out.push_back(0x01);
            common::PutFixed24(out, it->second);
            continue;
        }
        const auto p = static_cast<std::uint32_t>(out.size());
        locationPos.emplace(key, p);
        if (r.area == kNoText && textPos[r.country] == 0) {
            // A plain country text: it ends the record, and later records point at it.
            textPos[r.country] = p;
            AppendText(out, m_textList[r.country]);
            continue;
        }
        out.push_back(0x02);
        const std::size_t countryField = out.size();
        const bool countryKnown = textPos[r.country] != 0;
        common::PutFixed24(out, textPos[r.country]);
        if (r.area == kNoText) {
            out.push_back(0);
        } else if (textPos[r.area] != 0) {
            out.push_back(0x02);
            common::PutFixed24(out, textPos[r.area]);
        } else {
            textPos[r.area] = static_cast<std::uint32_t>(out.size());
            AppendText(out, m_textList[r.area]);
        }
        if (!countryKnown) {
            // First sight of this country: store it right after the area and point back at it. When
            // country and area are one text the area just stored it; point at that.
            if (textPos[r.country] == 0) {
                textPos[r.country] = static_cast<std::uint32_t>(out.size());
                AppendText(out, m_textList[r.country]);
            }
            common::EncodeFixed24(out.data() + countryField, textPos[r.country]);
        }
        if (out.size() > kMaxOffset + 1)
            break;
    }
    // Every record and text must be reachable through a 24-bit offset.
    if (out.size() > kMaxOffset + 1)
        return common::MakeError(common::ErrorCode::InvalidArgument,
            "the records and texts need more than 16 MiB, beyond the format's 24-bit offsets");

    const auto first = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < m_ranges.size(); ++i) {
        common::PutFixed32(out, m_ranges[i].start);
        common::PutFixed24(out, recordPos[i]);
    }
    common::EncodeFixed32(out.data(), first);
    common::EncodeFixed32(out.data() + 4, static_cast<std::uint32_t>(first + 7 * (m_ranges.size() - 1)));
    return out;
}

} // namespace net
