// Proof of forwarding rests on libcurl's proxy support: the POSIX build has a fetcher, the Windows
// build (no libcurl for mingw, no SOCKS5 in WinInet) has none, and its callers must say so.
#include "platform/ProxyFetcher.h"

#include <gtest/gtest.h>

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

} // namespace
