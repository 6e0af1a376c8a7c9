// The system's pinger, for real, on loopback only.
#include <gtest/gtest.h>
#include <string>

#include "net/Address.h"
#include "platform/Pinger.h"

namespace {

bool CannotOpen(const common::Error& error)
{
    return error.message.rfind("cannot open an ICMP socket", 0) == 0;
}

// Each socket kind on its own, where the system allows it; a refusal must say what is missing.
TEST(IcmpPinger, EachSocketKindEchoesOrSaysWhy)
{
    const struct Case
    {
        const char* name;
        platform::IcmpSocketKind kind;
        const char* missing;
    } cases[] = {
        { "datagram", platform::IcmpSocketKind::Datagram, "ping_group_range" },
        { "raw", platform::IcmpSocketKind::Raw, "CAP_NET_RAW" },
    };
    int worked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pinger = platform::MakePinger(c.kind);
        for (const char* target : { "127.0.0.1", "127.0.0.2", "127.0.0.1" }) {
            auto reply = pinger->echo(net::ResolveAddress(target), 2500, {});
            if (!reply) {
                EXPECT_TRUE(CannotOpen(reply.error())) << reply.error().message;
                EXPECT_NE(reply.error().message.find(c.missing), std::string::npos) << reply.error().message;
                break;
            }
            EXPECT_EQ(reply->bytes, 32) << target;
            EXPECT_GT(reply->ttl, 0) << target;
            EXPECT_GE(reply->roundTripMs, 0);
            EXPECT_LT(reply->roundTripMs, 2500);
            ++worked;
        }
    }
    if (worked == 0)
        GTEST_SKIP() << "neither ICMP socket kind can be opened here";
}

} // namespace
