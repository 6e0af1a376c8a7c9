#include "net/PingRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fakes/ScriptedPinger.h"
#include "net/Address.h"
#include "net/LocationDatabase.h"
#include "net/LocationDatabaseBuilder.h"
#include "platform/Pinger.h"
#include "support/Gbk.h"

namespace {

using testing_support::Gbk;

using testing_support::ScriptedPinger;

// Loopback, plus ranges at both ends of the address space, which a lookup of the failed results
// 0.0.0.0 and 255.255.255.255 would find.
net::LocationDatabase Sample()
{
    net::LocationDatabaseBuilder b;
    EXPECT_TRUE(b.add(0x00000000, 0x00FFFFFF, Gbk("保留地址"), ""));
    EXPECT_TRUE(b.add(0x7F000000, 0x7FFFFFFF, Gbk("本机"), Gbk("环回地址")));
    EXPECT_TRUE(b.add(0xFF000000, 0xFFFFFFFF, Gbk("广播"), Gbk("全网")));
    return net::LocationDatabase(*b.build());
}

struct PingLog
{
    common::Result<net::PingOutcome> result = net::PingOutcome {};
    std::vector<std::string> lines;
};

PingLog Ping(ScriptedPinger& pinger, std::string_view text, const net::LocationDatabase* db)
{
    PingLog run;
    run.result = net::RunPing(pinger, text, db, [&](std::string_view line) { run.lines.emplace_back(line); });
    return run;
}

TEST(PingRun, FourEchoesWriteTheirLinesAndTheSummary)
{
    const auto db = Sample();
    ScriptedPinger pinger;
    pinger.answer(32, 64, 10);
    pinger.answer(32, 64, 11);
    pinger.answer(32, 128, 11);
    pinger.answer(32, 255, 12);
    const PingLog run = Ping(pinger, "127.0.0.1", &db);
    ASSERT_TRUE(run.result.ok());
    EXPECT_EQ(run.lines,
        Gbk({ "Ping : 127.0.0.1  [本机 环回地址]", "Reply : Bytes=32  TTL=64  Time=10",
            "Reply : Bytes=32  TTL=64  Time=11", "Reply : Bytes=32  TTL=128  Time=11",
            "Reply : Bytes=32  TTL=255  Time=12", "成功 : 4次 平均速度 : 11ms", "" }));
    EXPECT_TRUE(run.result->sent);
    EXPECT_EQ(run.result->tally.replyCount, 4u);
    EXPECT_EQ(run.result->tally.replyTimeTotal, 11u);
    ASSERT_EQ(pinger.calls.size(), 4u);
    for (const auto& call : pinger.calls) {
        EXPECT_EQ(call.ip, net::ResolveAddress("127.0.0.1"));
        EXPECT_EQ(call.timeoutMs, 2500);
    }
}

TEST(PingRun, CountsAndAveragesAnswers)
{
    struct Echo
    {
        int bytes;
        int ms;
    };
    const struct Case
    {
        const char* name;
        std::vector<Echo> echoes;
        std::vector<std::string> replyLines;
        std::string summary;
    } cases[] = {
        { "the fraction is dropped", { { 32, 1 }, { 32, 2 }, { 0, 0 }, { 0, 0 } },
            { "Reply : Bytes=32  TTL=64  Time=1", "Reply : Bytes=32  TTL=64  Time=2", "Reply : Bytes=0  TTL=0  Time=0",
                "Reply : Bytes=0  TTL=0  Time=0" },
            "成功 : 2次 平均速度 : 1ms" },
        // -1 and 1000001 count as 20 each; 1000000 stays: (20 + 20 + 1000000 + 0) / 4.
        { "wild times become 20", { { 32, -1 }, { 32, 1000001 }, { 32, 1000000 }, { 32, 0 } },
            { "Reply : Bytes=32  TTL=64  Time=20", "Reply : Bytes=32  TTL=64  Time=20",
                "Reply : Bytes=32  TTL=64  Time=1000000", "Reply : Bytes=32  TTL=64  Time=0" },
            "成功 : 4次 平均速度 : 250010ms" },
        // Whatever time a reply without bytes reports, it shows and counts nothing.
        { "nothing answered", { { 0, 7 }, { -5, 9 }, { 0, 0 }, { 0, 0 } },
            { "Reply : Bytes=0  TTL=0  Time=0", "Reply : Bytes=0  TTL=0  Time=0", "Reply : Bytes=0  TTL=0  Time=0",
                "Reply : Bytes=0  TTL=0  Time=0" },
            "成功 : 0次 平均速度 : 0ms" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPinger pinger;
        for (const auto& e : c.echoes)
            pinger.answer(e.bytes, 64, e.ms);
        const PingLog run = Ping(pinger, "127.0.0.3", nullptr);
        ASSERT_TRUE(run.result.ok());
        std::vector<std::string> expected { "Ping : 127.0.0.3  [-]" };
        expected.insert(expected.end(), c.replyLines.begin(), c.replyLines.end());
        expected.push_back(Gbk(c.summary));
        expected.push_back("");
        EXPECT_EQ(run.lines, expected);
    }
}

TEST(PingRun, NoAddressSendsNothing)
{
    const auto db = Sample();
    const struct Case
    {
        const char* text;
        const char* header;
        const char* error;
    } cases[] = {
        // An unresolved name is no location query, though 255.255.255.255 lies in a range.
        { "no-such-host.invalid", "Ping : 255.255.255.255  [-]", "IP[255.255.255.255]错误!" },
        { "", "Ping : 255.255.255.255  [-]", "IP[255.255.255.255]错误!" },
        { "255.255.255.255", "Ping : 255.255.255.255  [-]", "IP[255.255.255.255]错误!" },
        // 0.0.0.0 is an address, and is looked up, but is not pinged.
        { "0.0.0.0", "Ping : 0.0.0.0  [保留地址]", "IP[0.0.0.0]错误!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedPinger pinger;
        const PingLog run = Ping(pinger, c.text, &db);
        ASSERT_TRUE(run.result.ok());
        EXPECT_FALSE(run.result->sent);
        EXPECT_EQ(run.lines, Gbk({ c.header, c.error, "" }));
        EXPECT_TRUE(pinger.calls.empty());
    }
}

TEST(PingRun, PingerErrorEndsTheRunThere)
{
    ScriptedPinger pinger;
    pinger.answer(32, 64, 3);
    pinger.fail("cannot receive an ICMP reply: Bad file descriptor");
    const PingLog run = Ping(pinger, "localhost", nullptr);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().message, "cannot receive an ICMP reply: Bad file descriptor");
    // No further echo, no summary, no closing empty line.
    EXPECT_EQ(run.lines, Gbk({ "Ping : 127.0.0.1  [-]", "Reply : Bytes=32  TTL=64  Time=3" }));
    EXPECT_EQ(pinger.calls.size(), 2u);
}

// The system's pinger for real, on loopback.
TEST(PingRun, LoopbackAnswersFourEchoes)
{
    auto pinger = platform::MakePinger();
    std::vector<std::string> lines;
    auto run = net::RunPing(*pinger, "127.0.0.1", nullptr, [&](std::string_view line) { lines.emplace_back(line); });
    if (!run && run.error().message.rfind("cannot open an ICMP socket", 0) == 0)
        GTEST_SKIP() << run.error().message;
    ASSERT_TRUE(run.ok()) << run.error().message;
    ASSERT_EQ(lines.size(), 7u);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(lines[i].rfind("Reply : Bytes=32  TTL=", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].find("TTL=0 "), std::string::npos) << lines[i];
    }
    EXPECT_EQ(run->tally.replyCount, 4u);
    EXPECT_EQ(lines[5].rfind(Gbk("成功 : 4次"), 0), 0u) << common::GbkToUtf8(lines[5]);
}

} // namespace
