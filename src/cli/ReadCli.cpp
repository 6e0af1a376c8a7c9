// norvane-cli read: one read command in the current directory, as the main window runs it.
#include "cli/Commands.h"
#include "cli/StderrObserver.h"
#include "common/Text.h"
#include "feed/FeedLoader.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "platform/HttpClient.h"
#include "tester/ListText.h"
#include "tester/ReadCommand.h"

#include <nlohmann/json.hpp>

namespace cli {

namespace {

constexpr std::string_view kReadUsage =
    "usage: norvane-cli read [--kind socks5|http] [--no-test] [--json]\n"
    "  Runs one read in the current directory, as the main window does: reads Norvane.dat for the\n"
    "  data URL, downloads the feed, draws proxies of the kind (default http), probes them unless\n"
    "  --no-test, locates them in Lociram.Dat and prints the ten rows ordered by speed: a table, or\n"
    "  with --json an array of {ip, port, status, elapsedMs, location}. status is 1 connected,\n"
    "  -1 not connected or untested, -2 stopped, -3 no socket. Progress goes to stderr.\n";

// The Feed buffer of the session, fetched again when the read finds it empty.
class CliFeedSource final : public tester::FeedSource
{
public:
    CliFeedSource(platform::HttpClient& http, std::ostream& err) : m_http(http), m_err(err), m_observer(err) {}

    common::ByteView feed() override { return m_state.feed; }

    void reload() override
    {
        if (auto st = feed::LoadFeed(m_state, m_http, m_observer); !st)
            m_err << "norvane-cli: no feed: " << st.error().message << '\n';
        // A settings file that cannot be written costs the next start its data URL, not this read.
        if (auto st = feed::UpdateFromFeed(m_state, std::string(feed::kSettingsFileName)); !st)
            m_err << "norvane-cli: cannot save the settings: " << st.error().message << '\n';
    }

private:
    platform::HttpClient& m_http;
    std::ostream& m_err;
    StderrObserver m_observer;
    feed::FeedState m_state;
};

// Columns on a terminal: CJK and full-width characters (U+2E80 and up) take two cells, the rest one.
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

class CliFrontEnd final : public tester::ReadFrontEnd
{
public:
    CliFrontEnd(std::ostream& out, std::ostream& err, bool json) : m_out(out), m_err(err), m_json(json) {}

    bool messageShown() const { return m_messageShown; }

    void readStarted(std::string_view) override {}
    void showProgress(std::string_view text) override { m_err << common::GbkToUtf8(text) << '\n'; }
    void closeProgress() override {}
    void showMessage(std::string_view text, std::string_view title) override
    {
        m_messageShown = true;
        m_err << "norvane-cli: " << common::GbkToUtf8(title) << ": " << common::GbkToUtf8(text) << '\n';
    }
    void pump(const tester::ReadProgress& p) override
    {
        // One line per batch, rewritten in place; the final poll ends it.
        m_err << "\rround " << p.round + 1 << ": " << p.batch.finished << '/' << p.batch.count << " probed, "
              << p.batch.connected << " answered, " << p.kept << " kept" << std::flush;
        if (p.batch.finished == p.batch.count || p.batch.polls >= tester::BatchOptions{}.maxPolls)
            m_err << '\n';
    }
    void showResults(const tester::ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection) override
    {
        if (m_json)
            printJson(table);
        else
            printTable(table, sortColumn, sortDirection);
    }

private:
    void printJson(const tester::ResultTable& table)
    {
        nlohmann::json rows = nlohmann::json::array();
        for (const auto& e : table) {
            rows.push_back({{"ip", net::DottedQuad(e.ip)}, {"port", e.port}, {"status", e.status},
                {"elapsedMs", static_cast<std::uint32_t>(e.elapsedMs)},
                {"location", common::GbkToUtf8(tester::Location(e))}});
        }
        m_out << rows.dump(2) << '\n';
    }

    void printTable(const tester::ResultTable& table, std::int32_t sortColumn, std::int32_t sortDirection)
    {
        constexpr std::size_t kWidths[tester::kListColumns - 1] = {17, 8, 6, 8};
        std::string line;
        for (std::int32_t c = 1; c <= tester::kListColumns; ++c) {
            const auto caption = common::GbkToUtf8(tester::ColumnCaption(c, sortColumn, sortDirection));
            line += c < tester::kListColumns ? padded(caption, kWidths[c - 1]) : caption;
        }
        m_out << line << '\n';
        for (const auto& e : table) {
            const auto cells = tester::ListCells(e);
            line.clear();
            for (std::size_t c = 0; c < cells.size(); ++c) {
                const auto text = common::GbkToUtf8(cells[c]);
                line += c + 1 < cells.size() ? padded(text, kWidths[c]) : text;
            }
            m_out << line << '\n';
        }
    }

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_json;
    bool m_messageShown = false;
};

} // namespace

int runRead(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {{"--kind", true}, {"--no-test", false}, {"--json", false}}, kReadUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (!parsed->positional.empty())
        return usage(err, "read takes no arguments", kReadUsage);
    feed::ProxyKind kind = feed::ProxyKind::Http;
    if (auto k = parsed->value("--kind")) {
        if (*k == "socks5")
            kind = feed::ProxyKind::Socks5;
        else if (*k != "http")
            return usage(err, "--kind is socks5 or http", kReadUsage);
    }

    // The window's start-up: the socket layer, the location database, the feed.
    net::StartSockets();
    if (auto st = net::LoadLocationDatabase(); !st)
        err << "norvane-cli: no location database, locations read \"-\": " << st.error().message << '\n';
    auto http = platform::MakeHttpClient();
    CliFeedSource source(*http, err);
    source.reload();

    CliFrontEnd frontEnd(out, err, parsed->has("--json"));
    tester::ReadCommand command(
        source, [](std::uint32_t ipKey) { return std::string(net::LookupLocation(ipKey)); }, frontEnd);
    const auto outcome = command.ReadDataExecute(kind, !parsed->has("--no-test"));

    net::FreeLocationDatabase();
    net::StopSockets();
    switch (outcome) {
    case tester::ReadOutcome::Filled:
        return kExitOk;
    case tester::ReadOutcome::NoFeed:
    case tester::ReadOutcome::TooManyReads:
        return kExitBadInput; // the message is on stderr already
    default:
        return fail(err, "the read did not complete");
    }
}

} // namespace cli
