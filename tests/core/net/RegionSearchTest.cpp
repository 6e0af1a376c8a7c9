#include "net/RegionSearch.h"

#include "common/Ipv4.h"
#include "common/Text.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "net/LocationDatabaseBuilder.h"
#include "support/RawDatabase.h"
#include "support/TempDir.h"
#include "support/Gbk.h"

#include <gtest/gtest.h>
#include <new>

#include <cstdio>
#include <filesystem>

namespace {

using testing_support::Gbk;

// Ranges with and without areas; the last one is the file's last range.
net::LocationDatabase Sample()
{
    net::LocationDatabaseBuilder b;
    EXPECT_TRUE(b.add(0x01020300, 0x010203FF, Gbk("中国"), Gbk("北京")));
    EXPECT_TRUE(b.add(0x0A000000, 0x0AFFFFFF, Gbk("局域网"), ""));
    EXPECT_TRUE(b.add(0x7F000001, 0x7F000001, Gbk("本机"), Gbk("中国测试")));
    EXPECT_TRUE(b.add(0x7F000002, 0x7F0000FF, Gbk("丄"), "CN")); // GBK 81 41: its trail byte is 'A'
    EXPECT_TRUE(b.add(0xDF000000, 0xFFFFFFFF, Gbk("中国"), ""));
    return net::LocationDatabase(*b.build());
}

// The search's text as the window hands it over: GBK, or nothing when GBK cannot hold it.
std::optional<std::string> AsTyped(std::string_view utf8)
{
    return common::Utf8ToGbk(utf8);
}

net::RegionSearchOutcome SearchTyped(const net::LocationDatabase* db, std::string_view utf8, std::vector<std::string>& lines)
{
    const auto gbk = AsTyped(utf8);
    const auto outcome = net::SearchRegion(db, gbk ? std::optional<std::string_view>(*gbk) : std::nullopt, lines);
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome ? *outcome : net::RegionSearchOutcome::Ignored;
}

std::vector<std::string> Search(const net::LocationDatabase* db, std::string_view utf8)
{
    std::vector<std::string> lines;
    EXPECT_NE(SearchTyped(db, utf8, lines), net::RegionSearchOutcome::Ignored);
    return lines;
}

TEST(RegionSearch, LinesByteForByte)
{
    const auto db = Sample();
    struct Case
    {
        const char* input;
        std::vector<std::string> lines;
    } cases[] = {
        {"中国",
            Gbk({"1.2.3.0         - 1.2.3.255        中国  北京",
                "127.0.0.1       - 127.0.0.1        本机  中国测试", // found in the area
                "223.0.0.0       - 255.255.255.255  中国",          // the last range, no area
                "", "系统共有 5 条记录,成功查询 3 条记录"})},
        {"本机", Gbk({"127.0.0.1       - 127.0.0.1        本机  中国测试", "", "系统共有 5 条记录,成功查询 1 条记录"})},
        {"CN", Gbk({"127.0.0.2       - 127.0.0.255      丄  CN", "", "系统共有 5 条记录,成功查询 1 条记录"})},
        {"A", Gbk({"127.0.0.2       - 127.0.0.255      丄  CN", "", "系统共有 5 条记录,成功查询 1 条记录"})},
        {"cn", Gbk({"系统共有 5 条记录,成功查询 0 条记录", "找不到地区数据,查询失败!"})},
        {"火星", Gbk({"系统共有 5 条记录,成功查询 0 条记录", "找不到地区数据,查询失败!"})},
        {"\xF0\x9F\x98\x80", Gbk({"系统共有 5 条记录,成功查询 0 条记录", "找不到地区数据,查询失败!"})}, // no GBK form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Search(&db, c.input), c.lines);
    }
    EXPECT_EQ(Search(nullptr, "中国"), Gbk({"不能装入地址数据库,查询失败!"}));
}

TEST(RegionSearch, InputLengthLimit)
{
    const auto db = Sample();
    std::string cjk99;
    for (int i = 0; i < 99; ++i)
        cjk99 += "中";
    struct Case
    {
        std::string input;
        bool searched;
    } cases[] = {
        {"", false},
        {std::string(199, 'a'), true},
        {std::string(200, 'a'), false},
        {cjk99 + "a", true},     // 199 GBK bytes from 298 UTF-8 bytes
        {cjk99 + "中", false},   // 200 GBK bytes
        {std::string(5000, 'a'), false},
        {"\xF0\x9F\x98\x80", true}, // no GBK form: searched, matches nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        std::vector<std::string> lines;
        const auto outcome = SearchTyped(&db, c.input, lines);
        EXPECT_EQ(outcome == net::RegionSearchOutcome::Searched, c.searched);
        EXPECT_EQ(lines.empty(), !c.searched);
    }
}

TEST(RegionSearch, PlainTextsHaveNoArea)
{
    // A plain country text is all of its location part: the bytes after its NUL are not an area.
    testing_support::RawDatabase raw;
    const auto plain = raw.record(0x01000010);
    raw.raw(std::string("AB") + '\0' + "CD" + '\0');
    const auto damaged = raw.record(0x01000020);
    raw.pointer(0x02, 0xFFFFFF);
    raw.range(0x01000000, plain);
    raw.range(0x01000011, damaged);
    const net::LocationDatabase db(raw.finish());
    EXPECT_EQ(Search(&db, "CD"), Gbk({"系统共有 2 条记录,成功查询 0 条记录", "找不到地区数据,查询失败!"}));
    EXPECT_EQ(Search(&db, "B"), Gbk({"1.0.0.0         - 1.0.0.16         AB", "", "系统共有 2 条记录,成功查询 1 条记录"}));
}

TEST(RegionSearch, EveryRangeOfASharedLocationInFileOrder)
{
    // Many ranges over few locations, as real files are: each location is tested once, yet every
    // range of it is listed, in file order, as a scan of every record lists them.
    const std::vector<std::pair<std::string, std::string>> places = {{Gbk("中国"), Gbk("北京")},
        {Gbk("中国"), ""}, {Gbk("美国"), Gbk("中国城")}, {Gbk("日本"), ""}, {Gbk("中国"), Gbk("中国")},
        {Gbk("北京"), Gbk("日本")}};
    net::LocationDatabaseBuilder b;
    for (std::uint32_t i = 0; i < 600; ++i) {
        const auto& [country, area] = places[(i * 7 + i / 5) % places.size()];
        ASSERT_TRUE(b.add(0x01000000 + i * 0x100, 0x01000000 + i * 0x100 + (i % 3 == 0 ? 0x7F : 0xFF), country, area));
    }
    const net::LocationDatabase db(*b.build());
    for (const char* input : {"中国", "北京", "日本", "国", "\xFA"}) {
        SCOPED_TRACE(input);
        const std::string part = common::Utf8ToGbk(input).value_or("\xFA");
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < db.entryCount(); ++i) {
            const auto r = db.record(i);
            ASSERT_TRUE(r);
            if (r->country.find(part) == std::string_view::npos
                && (r->area.empty() || r->area.find(part) == std::string_view::npos))
                continue;
            char line[1024];
            std::string start = common::FormatDotted(net::SwapBytes(r->start));
            std::string end = common::FormatDotted(net::SwapBytes(r->end));
            if (r->area.empty())
                std::snprintf(line, sizeof line, "%-15s - %-15s  %s", start.c_str(), end.c_str(), std::string(r->country).c_str());
            else
                std::snprintf(line, sizeof line, "%-15s - %-15s  %s  %s", start.c_str(), end.c_str(),
                    std::string(r->country).c_str(), std::string(r->area).c_str());
            expected.push_back(line);
        }
        const std::size_t found = expected.size();
        if (found != 0)
            expected.push_back("");
        expected.push_back(Gbk("系统共有 600 条记录,成功查询 ") + std::to_string(found) + Gbk(" 条记录"));
        if (found == 0)
            expected.push_back(Gbk("找不到地区数据,查询失败!"));
        std::vector<std::string> lines;
        EXPECT_EQ(net::SearchRegion(&db, part, lines).value(), net::RegionSearchOutcome::Searched);
        EXPECT_EQ(lines, expected);
    }
}

// Memory that runs out in the search, its own or a sink's, comes back as an error, not a throw.
TEST(RegionSearch, MemoryThatRunsOutIsAnError)
{
    const auto db = Sample();
    int calls = 0;
    const auto outcome = net::SearchRegion(&db, Gbk("中国"), [&calls](std::string_view) {
        ++calls;
        throw std::bad_alloc();
    });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, common::ErrorCode::IoError);
    EXPECT_EQ(calls, 1);
}

TEST(RegionSearch, ContainsBytes)
{
    struct Case
    {
        std::string_view text;
        std::string_view part;
        bool found;
    } cases[] = {
        {"abc", "abc", true},
        {"abc", "bc", true},
        {"abc", "abcd", false},
        {"abc", "B", false},
        {"", "a", false},
        {"abc", "", true},
        {std::string_view("a\0b", 3), std::string_view("\0b", 2), true},
        {"\xD6\xD0\xB9\xFA", "\xD0\xB9", true}, // across a character boundary
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(net::ContainsBytes(c.text, c.part), c.found);
    }
}

TEST(RegionSearch, ProcessWideLoadsTheDefaultFile)
{
    testing_support::TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    net::FreeLocationDatabase();
    std::vector<std::string> lines;
    const auto sink = [&lines](std::string_view l) { lines.emplace_back(l); };
    EXPECT_EQ(net::SearchRegion("", sink).value(), net::RegionSearchOutcome::Ignored);
    EXPECT_EQ(net::SearchRegion("x", sink).value(), net::RegionSearchOutcome::NoDatabase);
    EXPECT_EQ(lines, Gbk({"不能装入地址数据库,查询失败!"}));

    const auto db = Sample();
    const auto bytes = db.bytes();
    dir.write(net::kDefaultDatabaseName, std::string(bytes.begin(), bytes.end()));
    lines.clear();
    EXPECT_EQ(net::SearchRegion(Gbk("本机"), sink).value(), net::RegionSearchOutcome::Searched);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_NE(net::LoadedLocationDatabase(), nullptr); // stays loaded
    net::FreeLocationDatabase();
    std::filesystem::current_path(previous);
}

} // namespace
