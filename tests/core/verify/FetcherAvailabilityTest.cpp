// Proof of forwarding rests on libcurl's proxy support: the POSIX build has a fetcher, the Windows
// build (no libcurl for mingw, no SOCKS5 in WinInet) has none, and its callers must say so.
#include "platform/ProxyFetcher.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

TEST(ProxyFetcher, ExistsExactlyWhereLibcurlDoes)
{
    const auto fetcher = platform::MakeProxyFetcher();
#ifdef _WIN32
    EXPECT_EQ(fetcher, nullptr);
#else
    ASSERT_NE(fetcher, nullptr);
    EXPECT_EQ(fetcher->active(), 0u);
#endif
}

// The window's fetcher: the same, from the module beside the program (here a link beside the test),
// which it maps only now. (ProxyCheckTest runs every check through it.)
TEST(ProxyFetcher, TheWindowsComesFromTheModule)
{
    const auto fetcher = platform::LoadProxyFetcher();
#ifdef _WIN32
    EXPECT_EQ(fetcher, nullptr);
#else
    ASSERT_NE(fetcher, nullptr);
    EXPECT_EQ(fetcher->active(), 0u);
    std::ostringstream maps;
    maps << std::ifstream("/proc/self/maps").rdbuf();
    EXPECT_NE(maps.str().find("/norvane-curl.so"), std::string::npos) << maps.str();
    // Loaded once; every call makes a fetcher of its own.
    const auto second = platform::LoadProxyFetcher();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second.get(), fetcher.get());
#endif
}

} // namespace
