/*
 * Checks the IPv4 helpers: byte order, dotted text, parsing, name lookup, the local address, and
 * starting and stopping the socket layer. Addresses are 32-bit values in network order, which Net
 * builds. The fixture puts a counting fake in place of the process-wide layer, so its tests see
 * which requests reach the system; AddressSystem asks the real one. The started state is shared
 * too, so it has to be undone before the next test.
 */
#include "net/Address.h"

#include "platform/SocketLayer.h"

#include "support/Sockets.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lays the four bytes out in memory in network order. On a little-endian machine 10, 0, 0, 1 gives
// 0x0100000A, the swap of the host-order 0x0A000001.
std::uint32_t Net(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// Counts what the helpers ask of the system and answers from a table.
class FakeSocketLayer final : public platform::SocketLayer
{
public:
    bool start() override
    {
        // Failed attempts count too, which is how StartsAndStopsOnce arrives at three.
        ++starts;
        return startSucceeds;
    }
    void stop() override { ++stops; }
    std::vector<std::uint32_t> resolveIpv4(const std::string& name) override
    {
        // The name is noted before it is answered, so an empty list proves that a text was settled
        // without the resolver.
        resolved.push_back(name);
        return name == host ? hostAddresses : std::vector<std::uint32_t>{};
    }
    std::optional<std::string> hostName() override { return host.empty() ? std::nullopt : std::optional(host); }

    bool startSucceeds = true;
    int starts = 0;
    int stops = 0;
    std::string host;
    std::vector<std::uint32_t> hostAddresses;
    std::vector<std::string> resolved;
};

class AddressWithFake : public testing::Test
{
protected:
    void SetUp() override { m_previous = net::SetSocketLayer(&fake); }
    void TearDown() override
    {
        // The stop has to come first, while the fake is still installed, so that it reaches the
        // fake and clears the started state. The fake must then be out of use before it is
        // destroyed with the fixture.
        net::StopSockets();
        net::SetSocketLayer(m_previous);
    }
    FakeSocketLayer fake;

private:
    platform::SocketLayer* m_previous = nullptr;
};

TEST(Address, ByteOrdersAndDottedText)
{
    const std::uint32_t netOrder = Net(10, 0, 0, 1);
    const std::uint32_t hostOrder = 0x0A000001;
    EXPECT_EQ(net::SwapBytes(hostOrder), netOrder);
    EXPECT_EQ(net::SwapBytes(netOrder), hostOrder);
    struct Case
    {
        std::uint32_t value;
        const char* dotted;
    } cases[] = {
        {netOrder, "10.0.0.1"},
        {hostOrder, "1.0.0.10"},
        {0, "0.0.0.0"},
        {0xFFFFFFFF, "255.255.255.255"},
        {Net(192, 168, 200, 7), "192.168.200.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dotted);
        EXPECT_STREQ(net::DottedQuad(c.value), c.dotted);
        EXPECT_EQ(net::SwapBytes(net::SwapBytes(c.value)), c.value);
    }
    // One buffer per thread: an earlier result shows the later address of its own thread only.
    const char* first = net::DottedQuad(Net(1, 2, 3, 4));
    const char* second = net::DottedQuad(Net(5, 6, 7, 8));
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "5.6.7.8");
    std::string other;
    // The thread copies the text into a string, since its own buffer ends with it.
    std::thread([&] { other = net::DottedQuad(Net(9, 9, 9, 9)); }).join();
    EXPECT_EQ(other, "9.9.9.9");
    EXPECT_STREQ(first, "5.6.7.8");
}

// With fewer than four parts the last one fills the bytes that are left: in "10.1.258" the 258 is
// 1 * 256 + 2 and gives the bytes 1 and 2, while 65536 no longer fits in two. A leading 0x means
// hexadecimal and a leading 0 octal, so 010 is 8 and 08 is refused. Text after white space is
// ignored, but white space in front is an error.
TEST(Address, ParsesWhatInetAtonAccepts)
{
    struct Case
    {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"1.2.3.4", Net(1, 2, 3, 4)},
        {"255.255.255.255", 0xFFFFFFFF},
        {"0.0.0.0", 0},
        {"127.1", Net(127, 0, 0, 1)},
        {"10.1.258", Net(10, 1, 1, 2)},
        {"16909060", Net(1, 2, 3, 4)},
        {"0x7f.1", Net(127, 0, 0, 1)},
        {"0X7F.0.0.0x1", Net(127, 0, 0, 1)},
        {"010.0.0.1", Net(8, 0, 0, 1)},
        {"0377.0xff.255.0", Net(255, 255, 255, 0)},
        {"1.2.3.4 trailing", Net(1, 2, 3, 4)},
        {"1.2.3.4\t", Net(1, 2, 3, 4)},
        {"4294967295", 0xFFFFFFFF},
        {"", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.65536", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"1..2.3", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"08.1.1.1", std::nullopt},
        {"0x", std::nullopt},
        {"0xg", std::nullopt},
        {"1.2.3.4x", std::nullopt},
        {"localhost", std::nullopt},
        {"1.2.3.4.invalid", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(net::ParseInetAddress(c.text), c.value);
        // The platform's own parser agrees.
        in_addr sys{};
#ifdef _WIN32
        // Windows has no inet_aton; its inet_addr, the parser the program was made on, answers
        // INADDR_NONE both for an error and for the address 255.255.255.255 in any of its forms.
        sys.s_addr = inet_addr(c.text);
        // For a refused text c.value is empty and equals no number, so INADDR_NONE passes as
        // success only where that very address is expected.
        const bool sysOk = sys.s_addr != INADDR_NONE || c.value == INADDR_NONE;
#else
        const bool sysOk = inet_aton(c.text, &sys) != 0;
#endif
        EXPECT_EQ(sysOk, c.value.has_value());
        if (sysOk && c.value) {
            EXPECT_EQ(sys.s_addr, *c.value);
        }
    }
}

TEST_F(AddressWithFake, DottedTextsNeedNoNameLookup)
{
    EXPECT_EQ(net::ResolveAddress("1.2.3.4"), Net(1, 2, 3, 4));
    EXPECT_EQ(net::ResolveAddress(std::string("9.8.7.6\0junk", 12)), Net(9, 8, 7, 6));
    EXPECT_TRUE(fake.resolved.empty());
    // An empty or overlong text names nothing and reaches no resolver.
    EXPECT_EQ(net::ResolveAddress(""), net::kNoAddress);
    EXPECT_EQ(net::ResolveAddress(std::string(300, 'a') + ".invalid"), net::kNoAddress);
    EXPECT_TRUE(fake.resolved.empty());
    EXPECT_EQ(net::ResolveAddress("nowhere.invalid"), net::kNoAddress);
    EXPECT_EQ(fake.resolved, std::vector<std::string>{"nowhere.invalid"});
}

// Starts and stops are not paired: one stop ends two starts, and the second stop asks nothing of
// the layer.
TEST_F(AddressWithFake, StartsAndStopsOnce)
{
    EXPECT_FALSE(net::socketsStarted());
    EXPECT_TRUE(net::StartSockets());
    EXPECT_TRUE(net::StartSockets());
    net::StopSockets();
    net::StopSockets();
    EXPECT_EQ(fake.starts, 1);
    EXPECT_EQ(fake.stops, 1);
    EXPECT_FALSE(net::socketsStarted());

    // A failed start stays stopped, asks nothing to stop, and is tried again later.
    fake.startSucceeds = false;
    EXPECT_FALSE(net::StartSockets());
    net::StopSockets();
    EXPECT_EQ(fake.stops, 1);
    fake.startSucceeds = true;
    EXPECT_TRUE(net::StartSockets());
    EXPECT_EQ(fake.starts, 3);
}

TEST_F(AddressWithFake, LocalAddressIsTheLastListed)
{
    EXPECT_EQ(net::LocalAddress(), ""); // no host name
    fake.host = "here.invalid";
    EXPECT_EQ(net::LocalAddress(), ""); // a name without addresses
    // The last entry is the answer even though it is a loopback address and the one before it is
    // not.
    fake.hostAddresses = {Net(127, 0, 0, 1), Net(10, 1, 2, 3), Net(127, 0, 0, 9)};
    EXPECT_EQ(net::LocalAddress(), "127.0.0.9");
}

// Without the fixture the platform layer answers. The start comes first because Windows allows no
// lookup before it; names under .invalid are reserved and resolve nowhere.
TEST(AddressSystem, ResolvesLocalhostAndNotInvalidNames)
{
    ASSERT_TRUE(net::StartSockets());
    EXPECT_EQ(net::ResolveAddress("localhost"), Net(127, 0, 0, 1));
    EXPECT_EQ(net::ResolveAddress("no-such-host.invalid"), net::kNoAddress);
    net::StopSockets();
}

} // namespace
