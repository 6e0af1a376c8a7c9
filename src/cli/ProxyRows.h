// Proxy rows on the terminal and in JSON, shared by read and check.
#pragma once

#include "tester/CheckedRow.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace cli {

// Columns on a terminal: CJK and full-width characters (U+2E80 and up) take two cells, the rest one.
std::size_t displayWidth(std::string_view utf8);
// utf8, then spaces up to width columns.
std::string padded(std::string_view utf8, std::size_t width);

// One progress line on a terminal, rewritten in place only when its text changes, so that a window
// polled every few milliseconds does not flood a log.
class ProgressLine
{
public:
    explicit ProgressLine(std::ostream& err) : m_err(err) {}
    void show(const std::string& text);
    // Ends an open line.
    void end();

private:
    std::ostream& m_err;
    std::string m_last;
    bool m_open = false;
};

// {ip, port, status, elapsedMs, location}; with verified also verified, verifyMs, anonymity,
// exitIp, exitLocation, failure (null where there is nothing to say) and signed (verified by an
// answer signed with the judge's known key).
nlohmann::json ProxyRowJson(const tester::CheckedRow& row, bool verified);

// Why a row did not pass, in a script user's words: verify::FailureWords, with a refusal told
// apart by the proxy's own reply ("refused by the proxy's rules", "target refused the proxy",
// "proxy failed to connect", ...).
std::string FailureWordsOf(const tester::CheckedRow& row);

// A header line of the list's captions (with the verify columns when verified) and one line per
// row, each column as wide as its widest text plus two.
void PrintCheckedTable(std::ostream& out, std::span<const tester::CheckedRow> rows, bool verified,
    std::int32_t sortColumn, std::int32_t sortDirection);

} // namespace cli
