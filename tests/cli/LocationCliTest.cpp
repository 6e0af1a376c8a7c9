#include "cli/CliTestSupport.h"
#include "common/Text.h"
#include "net/LocationDatabaseBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace {

using testing_support::runCli;
using testing_support::TempDir;

const std::string kDemoCsv = std::string(TEST_DATA_DIR) + "/demo-locations.csv";

const char* const kDemoDump = "1.2.3.0,1.2.3.255,示例国,演示城\n"
                              "10.0.0.0,10.255.255.255,局域网,私有地址\n"
                              "127.0.0.0,127.0.0.0,本机,环回网络\n"
                              "127.0.0.1,127.0.0.1,本机,环回地址\n"
                              "127.0.0.2,127.0.0.255,本机,环回网络\n"
                              "127.0.1.0,127.0.255.255,本机,\n"
                              "127.1.0.0,127.255.255.255,中国,测试环回\n"
                              "192.0.2.0,192.0.2.255,文档示例网,TEST-NET-1\n"
                              "198.51.100.0,198.51.100.255,文档示例网,TEST-NET-2\n"
                              "203.0.113.0,203.0.113.255,文档示例网,TEST-NET-3\n"
                              "223.0.0.0,223.0.0.255,中国,\"示例省, 示例市\"\n";

class LocationCli : public testing::Test
{
protected:
    void SetUp() override
    {
        auto r = runCli({"locdb", "build", kDemoCsv, db()});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("11 ranges, 14 distinct texts"), std::string::npos) << r.out;
    }
    std::string db() const { return dir.file("Lociram.Dat"); }
    TempDir dir;
};

TEST_F(LocationCli, BuildThenDumpRoundTrips)
{
    auto dumped = runCli({"locdb", "dump", db()});
    ASSERT_EQ(dumped.code, 0) << dumped.err;
    EXPECT_EQ(dumped.out, kDemoDump);
    // The dump builds the same bytes again.
    dir.write("dump.csv", dumped.out);
    ASSERT_EQ(runCli({"locdb", "build", dir.file("dump.csv"), dir.file("again")}).code, 0);
    EXPECT_EQ(dir.read("again"), dir.read("Lociram.Dat"));
}

// Whatever the builder makes, dump then build makes again byte for byte: generated tables whose
// texts are shared, repeated, one text as country and area, and texts CSV must quote.
TEST(LocationCliRoundTrip, DumpThenBuildReproducesEveryBuiltDatabase)
{
    std::string longCjk;
    for (int i = 0; i < 127; ++i)
        longCjk += "国";
    const std::vector<std::string> pool = {"中国", "北京", "Same", "a,b", "say \"hi\"", " lead", "trail ", "   ",
        "#hash", std::string(255, 'x'), longCjk + "a", "丄", "全角，逗号", "电信", "US", "中国"};
    TempDir dir;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        net::LocationDatabaseBuilder builder;
        const std::size_t rows = 1 + rng() % (seed < 30 ? 40 : 400);
        // Few texts per table, so that most rows repeat a country, an area or both.
        const std::size_t texts = 1 + rng() % pool.size();
        std::uint64_t at = rng() % 1000;
        for (std::size_t r = 0; r < rows && at <= 0xFFFFFFFF; ++r) {
            const std::uint64_t end = std::min<std::uint64_t>(at + rng() % 5000, 0xFFFFFFFF);
            const std::string& country = pool[rng() % texts];
            const int kind = static_cast<int>(rng() % 4);
            const std::string area = kind == 0 ? "" : kind == 1 ? country : pool[rng() % texts];
            const auto c = common::Utf8ToGbk(country);
            const auto a = common::Utf8ToGbk(area);
            ASSERT_TRUE(c && a);
            ASSERT_TRUE(builder.add(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end), *c, *a));
            at = end + 1 + (rng() % 3 == 0 ? rng() % 100 : 0);
        }
        if (seed == 40) { // up to the last address
            ASSERT_TRUE(builder.add(0xFFFFFFFF, 0xFFFFFFFF, "Z", "Z"));
        }
        const auto bytes = builder.build();
        ASSERT_TRUE(bytes) << bytes.error().message;
        dir.write("made.dat", std::string(bytes->begin(), bytes->end()));
        const auto dumped = runCli({"locdb", "dump", dir.file("made.dat")});
        ASSERT_EQ(dumped.code, 0) << dumped.err;
        dir.write("dump.csv", dumped.out);
        const auto rebuilt = runCli({"locdb", "build", dir.file("dump.csv"), dir.file("again.dat")});
        ASSERT_EQ(rebuilt.code, 0) << rebuilt.err << dumped.out;
        ASSERT_EQ(dir.read("again.dat"), dir.read("made.dat")) << dumped.out;
    }
}

TEST_F(LocationCli, LookupNamesEachArgument)
{
    auto r = runCli({"lookup", "--db", db(), "127.0.0.1", "localhost", "127.0.0.7", "127.0.9.9", "0x7f.0.0.0",
        "198.51.100.1", "8.8.8.8", "no-such-host.invalid", "255.255.255.255", ""});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "127.0.0.1\t本机 环回地址\n"
                     "127.0.0.1\t本机 环回地址\n"
                     "127.0.0.7\t本机 环回网络\n"
                     "127.0.9.9\t本机\n"
                     "127.0.0.0\t本机 环回网络\n"
                     "198.51.100.1\t文档示例网 TEST-NET-2\n"
                     "8.8.8.8\t-\n"
                     "255.255.255.255\t-\n"
                     "255.255.255.255\t-\n"
                     "255.255.255.255\t-\n");
}

TEST_F(LocationCli, RegionPrintsTheSearchLines)
{
    auto r = runCli({"region", "--db", db(), "中国"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "127.1.0.0       - 127.255.255.255  中国  测试环回\n"
                     "223.0.0.0       - 223.0.0.255      中国  示例省, 示例市\n"
                     "\n"
                     "系统共有 11 条记录,成功查询 2 条记录\n");
    r = runCli({"region", "--db", db(), "火星"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "系统共有 11 条记录,成功查询 0 条记录\n找不到地区数据,查询失败!\n");
}

TEST_F(LocationCli, IsoCodesBecomeChineseNames)
{
    // Registry codes (EU, AP) have names; a code without one is stored as ZZ's; ?? rows are skipped.
    dir.write("iso.csv", "# start,end,code\n1.0.0.0,1.0.0.255,AU\n16777472,16778239,cn\n1.0.4.0,1.0.4.9,??\n"
                         "1.0.8.0,1.0.15.255,JP\n1.0.16.0,1.0.16.255,CN\n1.0.17.0,1.0.17.255,EU\n"
                         "1.0.18.0,1.0.18.255,AP\n1.0.19.0,1.0.19.255,QZ\n1.0.20.0,1.0.20.255, ?? \n");
    auto built = runCli({"locdb", "build", dir.file("iso.csv"), dir.file("iso.dat"), "--iso"});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_NE(built.out.find("7 ranges, 12 distinct texts"), std::string::npos) << built.out;
    EXPECT_NE(built.out.find("; 2 rows of unknown country (\?\?) skipped\n"), std::string::npos) << built.out;
    auto dumped = runCli({"locdb", "dump", dir.file("iso.dat")});
    ASSERT_EQ(dumped.code, 0) << dumped.err;
    EXPECT_EQ(dumped.out, "1.0.0.0,1.0.0.255,澳大利亚,AU\n"
                          "1.0.1.0,1.0.3.255,中国,CN\n"
                          "1.0.8.0,1.0.15.255,日本,JP\n"
                          "1.0.16.0,1.0.16.255,中国,CN\n"
                          "1.0.17.0,1.0.17.255,欧盟,EU\n"
                          "1.0.18.0,1.0.18.255,亚太地区,AP\n"
                          "1.0.19.0,1.0.19.255,未知地区,QZ\n");
    // No ?? row, no skip note.
    dir.write("plain.csv", "1.0.0.0,1.0.0.255,AU\n");
    built = runCli({"locdb", "build", dir.file("plain.csv"), dir.file("plain.dat"), "--iso"});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(built.out.find("skipped"), std::string::npos) << built.out;
}

// The country table Debian's tor-geoipdb ships, built as it stands; only the database is asked.
TEST(LocationCliRealData, BuildsTheTorGeoipTable)
{
    const std::string source = "/usr/share/tor/geoip";
    if (!std::ifstream(source))
        GTEST_SKIP() << source << " is missing (Debian package tor-geoipdb)";
    TempDir dir;
    auto built = runCli({"locdb", "build", source, dir.file("Lociram.Dat"), "--iso"});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_NE(built.out.find(" rows of unknown country (\?\?) skipped"), std::string::npos) << built.out;
    auto r = runCli({"lookup", "--db", dir.file("Lociram.Dat"), "8.8.8.8", "114.114.114.114", "77.88.8.8",
        "1.1.1.1", "202.96.128.86", "127.0.0.1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "8.8.8.8\t美国 US\n"
                     "114.114.114.114\t中国 CN\n"
                     "77.88.8.8\t俄罗斯 RU\n"
                     "1.1.1.1\t澳大利亚 AU\n"
                     "202.96.128.86\t中国 CN\n"
                     "127.0.0.1\t-\n");
    // Every country the file names has a name of its own: none falls back to ZZ's.
    auto dumped = runCli({"locdb", "dump", dir.file("Lociram.Dat")});
    ASSERT_EQ(dumped.code, 0) << dumped.err;
    EXPECT_EQ(dumped.out.find("未知地区"), std::string::npos);
    EXPECT_GT(std::count(dumped.out.begin(), dumped.out.end(), '\n'), 300000);
}

TEST_F(LocationCli, BadRowsNameTheirLine)
{
    struct Case
    {
        const char* name;
        std::string csv;
        bool iso;
        const char* message;
    } cases[] = {
        {"overlap", "# c\n1.0.0.0,1.0.0.255,A\n\n1.0.0.255,1.0.1.0,B\n", false, ":4: the range does not start after"},
        {"descending", "2.0.0.0,2.0.0.1,A\n1.0.0.0,1.0.0.1,B\n", false, ":2: the range does not start after"},
        {"bad address", "1.0.0.0,1.0.0.256,A\n", false, ":1: an address"},
        {"too few fields", "1.0.0.0,1.0.0.1\n", false, ":1: expected start,end,country"},
        {"open quote", "1.0.0.0,1.0.0.1,\"A\n", false, ":1: a quoted field"},
        {"not gbk", "1.0.0.0,1.0.0.1,\xF0\x9F\x98\x80\n", false, ":1: a text"},
        {"empty country", "1.0.0.0,1.0.0.1,,area\n", false, ":1: the country text is empty"},
        {"bad iso code", "1.0.0.0,1.0.0.1,CHN\n", true, ":1: 'CHN' is not an ISO"},
        {"no rows", "# nothing\n", false, "at least one range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("bad.csv", c.csv);
        std::vector<std::string> args = {"locdb", "build", dir.file("bad.csv"), dir.file("never")};
        if (c.iso)
            args.push_back("--iso");
        auto r = runCli(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("never"));
    }
}

TEST_F(LocationCli, MissingDatabasesAndBadArguments)
{
    const std::string missing = dir.file("missing.dat");
    auto lookup = runCli({"lookup", "--db", missing, "127.0.0.1"});
    EXPECT_EQ(lookup.code, 1);
    EXPECT_EQ(lookup.out, "");
    EXPECT_NE(lookup.err.find("cannot load the location database"), std::string::npos) << lookup.err;

    auto region = runCli({"region", "--db", missing, "中国"});
    EXPECT_EQ(region.code, 1);
    EXPECT_EQ(region.out, "不能装入地址数据库,查询失败!\n");

    auto tooLong = runCli({"region", "--db", db(), std::string(200, 'a')});
    EXPECT_EQ(tooLong.code, 1);
    EXPECT_EQ(tooLong.out, "");

    // Files that are no database: the answers stay "-", and dump's reason is a warning, once.
    for (const std::string& junk : {std::string(1, 'x'), std::string(1000, '\xFF')}) {
        SCOPED_TRACE(junk.size());
        dir.write("junk.dat", junk);
        const std::string warning = "norvane-cli: warning: " + dir.file("junk.dat") + ": not a location database";
        auto r = runCli({"lookup", "--db", dir.file("junk.dat"), "127.0.0.1", "1.2.3.4"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "127.0.0.1\t-\n1.2.3.4\t-\n");
        EXPECT_EQ(r.err.find(warning), 0u) << r.err;
        EXPECT_EQ(r.err.find(warning, 1), std::string::npos) << r.err;
        r = runCli({"region", "--db", dir.file("junk.dat"), "中国"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "系统共有 0 条记录,成功查询 0 条记录\n找不到地区数据,查询失败!\n");
        EXPECT_EQ(r.err.find(warning), 0u) << r.err;
        EXPECT_EQ(r.err.find(warning, 1), std::string::npos) << r.err;
    }

    dir.write("junk.dat", "not a database at all");
    auto dump = runCli({"locdb", "dump", dir.file("junk.dat")});
    EXPECT_EQ(dump.code, 1);
    EXPECT_NE(dump.err.find("not a location database"), std::string::npos) << dump.err;

    const std::string whole = dir.read("Lociram.Dat");
    dir.write("cut.dat", whole.substr(0, whole.size() - 10));
    dump = runCli({"locdb", "dump", dir.file("cut.dat")});
    EXPECT_EQ(dump.code, 1);
    EXPECT_NE(dump.err.find("truncated after 9 entries"), std::string::npos) << dump.err;

    struct Case
    {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"lookup"}, 2},
        {{"lookup", "--help"}, 0},
        {{"region"}, 2},
        {{"region", "a", "b"}, 2},
        {{"locdb"}, 2},
        {{"locdb", "build", "--help"}, 0},
        {{"locdb", "build", "only-one"}, 2},
        {{"locdb", "dump", "--bogus", "x"}, 2},
        {{"locdb", "dump", missing}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(runCli(c.args).code, c.code);
    }
}

} // namespace
