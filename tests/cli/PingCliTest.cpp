#include <gtest/gtest.h>
#include <sstream>

#include "cli/CliTestSupport.h"
#include "support/TempDir.h"

namespace {

using testing_support::runCli;
using testing_support::TempDir;

class PingCli : public testing::Test
{
protected:
    void SetUp() override
    {
        auto r = runCli({ "locdb", "build", std::string(TEST_DATA_DIR) + "/demo-locations.csv", db() });
        ASSERT_EQ(r.code, 0) << r.err;
    }
    std::string db() const { return dir.file("Lociram.Dat"); }
    TempDir dir;
};

TEST_F(PingCli, PingsLoopbackWithItsLocation)
{
    auto r = runCli({ "ping", "--db", db(), "127.0.0.1" });
    if (r.code == 1 && r.err.find("cannot open an ICMP socket") != std::string::npos)
        GTEST_SKIP() << r.err;
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Ping : 127.0.0.1  [本机 环回地址]");
    for (int i = 0; i < 4; ++i) {
        std::getline(lines, line);
        EXPECT_EQ(line.rfind("Reply : Bytes=32  TTL=", 0), 0u) << line;
    }
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("成功 : 4次 平均速度 : ", 0), 0u) << line;
    EXPECT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(PingCli, NoAddressAndBadArguments)
{
    auto r = runCli({ "ping", "--db", db(), "no-such-host.invalid" });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Ping : 255.255.255.255  [-]\nIP[255.255.255.255]错误!\n\n");

    auto missing = runCli({ "ping", "--db", dir.file("missing.dat"), "127.0.0.1" });
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("cannot load the location database"), std::string::npos) << missing.err;

    EXPECT_EQ(runCli({ "ping" }).code, 2);
    EXPECT_EQ(runCli({ "ping", "127.0.0.1", "127.0.0.2" }).code, 2);
}

} // namespace
