#include "cli/ProxyRows.h"
#include "cli/CliTexts.h"
#include "proxy/ProxyKind.h"

#include "common/Ipv4.h"
#include "common/Text.h"
#include "tester/ListText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace cli {

std::size_t displayWidth(std::string_view utf8)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::uint32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        width += cp >= 0x2E80 ? 2 : 1;
        i += length;
    }
    return width;
}

std::string padded(std::string_view utf8, std::size_t width)
{
    std::string s(utf8);
    for (std::size_t w = displayWidth(utf8); w < width; ++w)
        s += ' ';
    return s;
}

void ProgressLine::show(const std::string& text)
{
    if (!m_open || text != m_last) {
        // Spaces wipe what a longer line before left behind.
        const std::size_t wipe = m_last.size() > text.size() ? m_last.size() - text.size() : 0;
        m_err << '\r' << text << std::string(wipe, ' ') << std::flush;
        m_last = text;
        m_open = true;
    }
}

void ProgressLine::end()
{
    if (m_open)
        m_err << '\n';
    m_open = false;
    m_last.clear();
}

nlohmann::json ProxyRowJson(const tester::CheckedRow& row, bool verified)
{
    const tester::ProxyEntry& e = row.entry;
    nlohmann::json json = {{"ip", common::FormatDotted(e.ip)}, {"port", e.port}, {"status", e.status},
        {"elapsedMs", static_cast<std::uint32_t>(e.elapsedMs)},
        {"location", common::GbkToUtf8(tester::Location(e))},
        {"kind", row.protocol ? proxy::KindName(*row.protocol) : row.kind == feed::ProxyKind::Socks5 ? "socks5" : "http"}};
    if (!verified)
        return json;
    const verify::VerifyResult& v = row.verify;
    json["verified"] = v.verified;
    json["verifyMs"] = v.verified ? nlohmann::json(v.verifyMs) : nlohmann::json();
    json["anonymity"] = v.verified ? nlohmann::json(verify::AnonymityName(v.anonymity)) : nlohmann::json();
    const bool exitKnown = v.exitIp != 0xFFFFFFFFu;
    json["exitIp"] = exitKnown ? nlohmann::json(common::FormatDotted(v.exitIp)) : nlohmann::json();
    json["exitLocation"] = exitKnown ? nlohmann::json(common::GbkToUtf8(tester::ExitLocation(row))) : nlohmann::json();
    json["failure"] = v.verified ? nlohmann::json() : nlohmann::json(FailureWordsOf(row));
    json["signed"] = v.verified && v.signedAnswer;
    return json;
}

std::string FailureWordsOf(const tester::CheckedRow& row)
{
    const verify::VerifyResult& v = row.verify;
    if (v.failure != verify::VerifyFailure::Refused)
        return verify::FailureWords(v);
    const proxy::ProxyKind kind
        = row.protocol.value_or(row.kind == feed::ProxyKind::Socks5 ? proxy::ProxyKind::Socks5 : proxy::ProxyKind::Http);
    // An HTTP proxy's 5xx says it could not get through, not that a rule stopped us.
    if (kind == proxy::ProxyKind::Http && v.proxyReply >= 500)
        return "proxy failed to connect";
    // A SOCKS verdict of success was followed by a refusal over HTTP: its rules again.
    return std::string(proxy::TunnelErrorWords(proxy::TunnelError::Refused, kind, kind == proxy::ProxyKind::Http ? -1 : v.proxyReply));
}

void PrintCheckedTable(std::ostream& out, std::span<const tester::CheckedRow> rows, bool verified,
    std::int32_t sortColumn, std::int32_t sortDirection)
{
    const std::int32_t columns = verified ? tester::kCheckedListColumns : tester::kListColumns;
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> header;
    for (std::int32_t c = 1; c <= columns; ++c)
        header.push_back(c <= tester::kListColumns
                ? common::GbkToUtf8(tester::ColumnCaption(c, sortColumn, sortDirection))
                : VerifyColumnCaption(c) + common::GbkToUtf8(tester::SortMark(c, sortColumn, sortDirection)));
    lines.push_back(std::move(header));
    for (const auto& row : rows) {
        std::vector<std::string> cells;
        for (const auto& cell : tester::ListCells(row.entry))
            cells.push_back(common::GbkToUtf8(cell));
        if (!row.host.empty())
            cells[0] = row.host; // a list's name or IPv6 address, ASCII
        if (verified)
            for (auto& cell : VerifyCells(row))
                cells.push_back(std::move(cell));
        lines.push_back(std::move(cells));
    }
    std::vector<std::size_t> widths(static_cast<std::size_t>(columns), 0);
    for (const auto& line : lines)
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(line[c]) + 2);
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c)
            text += c + 1 < line.size() ? padded(line[c], widths[c]) : line[c];
        out << text << '\n';
    }
}

} // namespace cli
