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

} // namespace
} // namespace tester
