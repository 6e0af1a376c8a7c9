#include "tester/ListText.h"

#include "common/Text.h"

#include <gtest/gtest.h>

namespace tester {
namespace {

std::string utf8(std::string_view gbk)
{
    return common::GbkToUtf8(gbk);
}

TEST(ListText, RowCells)
{
    struct Case
    {
        const char* name;
        std::int32_t status;
        std::uint32_t port;
        std::uint32_t elapsed;
        std::array<std::string, 5> cells;
    };
    const Case cases[] = {
        {"zero row", psPending, 0, 0, {"0.0.0.0", "0", "-", "0", ""}},
        {"connected", psConnected, 8080, 12, {"1.2.3.4", "8080", "是", "12", "北京"}},
        {"not connected", psNotConnected, 80, 0, {"1.2.3.4", "80", "-", "0", "北京"}},
        {"stopped", psStopped, 80, 0, {"1.2.3.4", "80", "超时", "0", "北京"}},
        {"no socket", psNoSocket, 80, 0, {"1.2.3.4", "80", "错误", "0", "北京"}},
        {"unknown code", 7, 80, 0, {"1.2.3.4", "80", "-", "0", "北京"}},
        {"port and time with the top bit", psConnected, 2147483648u, 0x80000000u,
            {"1.2.3.4", "-2147483648", "是", "2147483648", "北京"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEntry e{};
        if (c.cells[0] != "0.0.0.0") {
            e.ip = 0x04030201u;
            SetLocation(e, "\xB1\xB1\xBE\xA9");
        }
        e.status = c.status;
        e.port = static_cast<std::int32_t>(c.port);
        e.elapsedMs = static_cast<std::int32_t>(c.elapsed);
        auto cells = ListCells(e);
        for (auto& cell : cells)
            cell = utf8(cell);
        EXPECT_EQ(cells, c.cells);
    }
}

TEST(ListText, CaptionsCarryTheArrowOfTheSortColumn)
{
    EXPECT_EQ(utf8(ColumnCaption(4, 4, 0)), "速度↓");
    EXPECT_EQ(utf8(ColumnCaption(2, 2, 1)), "端口↑");
    EXPECT_EQ(utf8(ColumnCaption(1, 0, 0)), "ＩＰ地址");
    EXPECT_EQ(utf8(ColumnCaption(5, 2, 0)), "地址");
    EXPECT_EQ(ColumnCaption(6, 6, 0), "");
}

} // namespace
} // namespace tester
