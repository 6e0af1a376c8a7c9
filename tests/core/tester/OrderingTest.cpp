#include "tester/Ordering.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tester {
namespace {

ProxyEntry row(std::int32_t tag, std::int32_t elapsed = 0, std::int32_t port = 0, std::uint32_t key = 0,
    const char* location = "")
{
    ProxyEntry e{};
    e.status = tag; // identifies the row; no comparison looks at it
    e.elapsedMs = elapsed;
    e.port = port;
    e.ipKey = key;
    SetLocation(e, location);
    return e;
}

std::vector<std::int32_t> tags(const std::vector<ProxyEntry>& rows)
{
    std::vector<std::int32_t> out;
    for (const auto& r : rows)
        out.push_back(r.status);
    return out;
}

TEST(Ordering, TenTiesRotateByOneInBothDirections)
{
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending);
        std::vector<ProxyEntry> rows;
        for (int i = 0; i < 10; ++i)
            rows.push_back(row(i));
        SortProxies(rows.data(), 10, 4, ascending);
        EXPECT_EQ(tags(rows), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
        SortProxies(rows.data(), 10, 4, ascending);
        EXPECT_EQ(tags(rows), (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
    }
}

TEST(Ordering, TiesEndWhereThePartitionPutsThem)
{
    std::vector<ProxyEntry> rows = {row('a', 5), row('b', 5), row('c', 5), row('d', 1)};
    SortProxies(rows.data(), 4, 4, true);
    EXPECT_EQ(tags(rows), (std::vector<std::int32_t>{'d', 'c', 'b', 'a'}));
}

TEST(Ordering, OrdersEachColumn)
{
    struct Case
    {
        const char* name;
        std::int32_t column;
        bool ascending;
        std::vector<std::int32_t> expected;
    };
    // Rows: tag, elapsed, port, ipKey (host order), location (GBK).
    auto make = [] {
        return std::vector<ProxyEntry>{
            row(0, 30, 8080, 0xC8010101u, "\xB1\xB1\xBE\xA9\xCA\xD0"), // 200.1.1.1, 北京市
            row(1, 10, 1080, 0x09090909u, "abc"),                      // 9.9.9.9
            row(2, 20, 3128, 0x64010101u, "\xB1\xB1\xBE\xA9"),         // 100.1.1.1, 北京
            row(3, -1, -5, 0x0A000001u, ""),                           // 10.0.0.1
        };
    };
    const Case cases[] = {
        {"address ascending, unsigned", 1, true, {1, 3, 2, 0}},
        {"address descending", 1, false, {0, 2, 3, 1}},
        {"port ascending, signed", 2, true, {3, 1, 2, 0}},
        {"port descending", 2, false, {0, 2, 1, 3}},
        {"speed ascending", 4, true, {3, 1, 2, 0}},
        {"location ascending, bytes", 5, true, {3, 1, 2, 0}},
        {"location descending", 5, false, {0, 2, 1, 3}},
        {"column 3 leaves rows", 3, true, {0, 1, 2, 3}},
        {"column 6 leaves rows", 6, true, {0, 1, 2, 3}},
        {"column 0 leaves rows", 0, true, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = make();
        SortProxies(rows.data(), 4, c.column, c.ascending);
        EXPECT_EQ(tags(rows), c.expected);
    }
}

TEST(Ordering, ExtremePortsOrderWithoutOverflow)
{
    std::vector<ProxyEntry> rows = {row(0, 0, INT32_MAX), row(1, 0, INT32_MIN), row(2, 0, 0)};
    SortProxies(rows.data(), 3, 2, true);
    EXPECT_EQ(tags(rows), (std::vector<std::int32_t>{1, 2, 0}));
}

TEST(Ordering, IgnoresEmptyInput)
{
    ProxyEntry one = row(7, 3);
    SortProxies(&one, 1, 4, true);
    EXPECT_EQ(one.status, 7);
    SortProxies(&one, 0, 4, true);
    SortProxies(&one, -1, 4, true);
    SortProxies(nullptr, 10, 4, true);
    EXPECT_EQ(one.status, 7);
}

TEST(Ordering, RowsMoveWhole)
{
    std::vector<ProxyEntry> rows = {row(0, 9, 1, 2, "x"), row(1, 1, 3, 4, "y")};
    rows[0].ip = 11;
    rows[0].socketHandle = 5;
    SortProxies(rows.data(), 2, 4, true);
    EXPECT_EQ(rows[1].ip, 11u);
    EXPECT_EQ(rows[1].socketHandle, 5);
    EXPECT_EQ(rows[1].port, 1);
    EXPECT_EQ(Location(rows[1]), "x");
}

TEST(ProxyEntry, LocationIsCutAtACharacterBoundary)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t kept;
    };
    const std::string han = "\xD6\xD0"; // 中
    const Case cases[] = {
        {"fits", std::string(103, 'a'), 103},
        {"one byte over", std::string(104, 'a'), 103},
        {"character across the limit", std::string(102, 'a') + han, 102},
        {"characters up to the limit", std::string(101, 'a') + han + han, 103},
        {"all Chinese", [&] {
             std::string s;
             for (int i = 0; i < 60; ++i)
                 s += han;
             return s;
         }(),
            102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEntry e{};
        std::memset(e.location, 'Z', sizeof e.location);
        SetLocation(e, c.text);
        EXPECT_EQ(Location(e).size(), c.kept);
        EXPECT_EQ(Location(e), c.text.substr(0, c.kept));
    }
}

// Checked rows: the entry columns order exactly as SortProxies orders the bare entries (ties
// included), the verify columns by their own keys, and each verdict moves with its proxy.
TEST(Ordering, CheckedRowsKeepTheirVerdictAndFollowTheEntryOrder)
{
    using verify::Anonymity;
    struct Verdict
    {
        bool verified;
        std::int32_t ms;
        Anonymity anonymity;
        const char* exit;
    };
    const Verdict verdicts[] = {
        { true, 30, Anonymity::Elite, "b" },
        { false, 0, Anonymity::Elite, "" },
        { true, 10, Anonymity::Transparent, "a" },
        { true, 20, Anonymity::Anonymous, "c" },
        { true, 10, Anonymity::Elite, "a" },
        { false, 0, Anonymity::Elite, "" },
    };
    std::vector<CheckedRow> base;
    for (std::int32_t i = 0; i < 6; ++i) {
        CheckedRow r;
        r.entry = row(i, (i * 7) % 4, 80 + i % 3, static_cast<std::uint32_t>(5 - i / 2), i % 2 ? "x" : "y");
        r.verify.verified = verdicts[i].verified;
        r.verify.verifyMs = verdicts[i].ms;
        r.verify.anonymity = verdicts[i].anonymity;
        std::strcpy(r.exitLocation, verdicts[i].exit);
        base.push_back(r);
    }
    const auto checkedTags = [](const std::vector<CheckedRow>& rows) {
        std::vector<std::int32_t> out;
        for (const auto& r : rows)
            out.push_back(r.entry.status);
        return out;
    };
    for (bool ascending : { true, false }) {
        for (std::int32_t column = 0; column <= 9; ++column) {
            SCOPED_TRACE(std::to_string(column) + (ascending ? " up" : " down"));
            std::vector<CheckedRow> rows = base;
            SortCheckedRows(rows.data(), 6, column, ascending);
            for (const auto& r : rows) {
                const Verdict& v = verdicts[r.entry.status];
                EXPECT_EQ(r.verify.verifyMs, v.ms);
                EXPECT_STREQ(r.exitLocation, v.exit);
            }
            if (column <= 5 || column == 9) {
                std::vector<ProxyEntry> entries;
                for (const auto& r : base)
                    entries.push_back(r.entry);
                SortProxies(entries.data(), 6, column, ascending);
                EXPECT_EQ(checkedTags(rows), tags(entries));
            }
        }
    }
    // The verify columns: each key never falls along the order (never rises, descending).
    const auto key = [](std::int32_t column, const CheckedRow& r) -> std::pair<std::int32_t, std::string> {
        if (column == 8)
            return { 0, r.exitLocation };
        std::int32_t k = 3;
        if (column == 6)
            k = r.verify.verified ? r.verify.verifyMs : -1;
        else if (r.verify.verified)
            k = r.verify.anonymity == Anonymity::Elite ? 0 : r.verify.anonymity == Anonymity::Anonymous ? 1 : 2;
        return { k, "" };
    };
    for (bool ascending : { true, false }) {
        for (std::int32_t column : { 6, 7, 8 }) {
            SCOPED_TRACE(std::to_string(column) + (ascending ? " up" : " down"));
            std::vector<CheckedRow> rows = base;
            SortCheckedRows(rows.data(), 6, column, ascending);
            for (std::size_t i = 1; i < rows.size(); ++i) {
                if (ascending)
                    EXPECT_LE(key(column, rows[i - 1]), key(column, rows[i]));
                else
                    EXPECT_GE(key(column, rows[i - 1]), key(column, rows[i]));
            }
        }
    }
}

} // namespace
} // namespace tester
