#include "endpoint/TargetPolicy.h"
#include "endpoint/UserName.h"

#include <gtest/gtest.h>

using namespace endpoint;

TEST(TargetPolicyTest, ScopesOfAddressesAndNames)
{
    struct Case
    {
        const char* host;
        AddressScope scope;
    } cases[] = {
        { "93.184.216.34", AddressScope::Public },
        { "example.invalid", AddressScope::Public },
        { "cafe.be", AddressScope::Public }, // hex letters, but no number
        { "127.0.0.1", AddressScope::Loopback },
        { "127.5.6.7", AddressScope::Loopback },
        { "2130706433", AddressScope::Loopback }, // inet_aton's forms reach 127.0.0.1 too
        { "0x7f000001", AddressScope::Loopback },
        { "0177.1", AddressScope::Loopback },
        { "127.1", AddressScope::Loopback },
        { "localhost", AddressScope::Loopback },
        { "LocalHost.", AddressScope::Loopback },
        { "a.localhost", AddressScope::Loopback },
        { "::1", AddressScope::Loopback },
        { "[::1]", AddressScope::Loopback },
        { "::ffff:127.0.0.1", AddressScope::Loopback },
        { "::ffff:7f00:1", AddressScope::Loopback },
        { "64:ff9b::10.0.0.1", AddressScope::Private },
        { "10.1.2.3", AddressScope::Private },
        { "172.16.0.1", AddressScope::Private },
        { "172.31.255.255", AddressScope::Private },
        { "172.32.0.1", AddressScope::Public },
        { "192.168.1.1", AddressScope::Private },
        { "100.64.0.1", AddressScope::Private },
        { "fd12:3456::1", AddressScope::Private },
        { "169.254.169.254", AddressScope::LinkLocal },
        { "fe80::1%eth0", AddressScope::LinkLocal },
        { "0.0.0.0", AddressScope::Special },
        { "224.0.0.1", AddressScope::Special },
        { "255.255.255.255", AddressScope::Special },
        { "::", AddressScope::Special },
        { "ff02::1", AddressScope::Special },
        { "1::2::3", AddressScope::Special }, // no address: nothing to connect to
        { "2001:db8::1", AddressScope::Public },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(ScopeOf(c.host), c.scope);
    }
    EXPECT_FALSE(TargetAllowed("127.0.0.1", false));
    EXPECT_TRUE(TargetAllowed("127.0.0.1", true));
    EXPECT_TRUE(TargetAllowed("example.invalid", false));
    EXPECT_TRUE(IsLoopbackListen("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackListen("::1"));
    EXPECT_FALSE(IsLoopbackListen("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackListen("::"));
}

TEST(UserNameTest, OptionsInTheUserName)
{
    struct Case
    {
        const char* name;
        const char* user;
        const char* session;
        const char* country;
        bool valid;
    } cases[] = {
        { "", "", "", "", true },
        { "alice", "alice", "", "", true },
        { "session-abc", "", "abc", "", true },
        { "country-us", "", "", "US", true },
        { "alice-session-s_1-country-DE", "alice", "s_1", "DE", true },
        { "my-name-country-jp-session-x", "my-name", "x", "JP", true },
        { "session-", "", "", "", false },
        { "session", "", "", "", false },
        { "country-usa", "", "", "", false },
        { "session-a-session-b", "", "", "", false },
        { "session-a.b", "", "", "", false },
        { "alice-session-abc-extra", "alice", "", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = ParseUserOptions(c.name);
        EXPECT_EQ(options.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(options.user, c.user);
        }
        EXPECT_EQ(options.session, c.session);
        EXPECT_EQ(options.country, c.country);
    }
    EXPECT_FALSE(ParseUserOptions("session-" + std::string(kMaxSessionName + 1, 'a')).valid);
}
