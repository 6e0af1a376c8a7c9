// Proof of forwarding rests on libcurl's proxy support: the POSIX build has a fetcher, the Windows
// build (no libcurl for mingw, no SOCKS5 in WinInet) has none, and its callers must say so.
#include "platform/ProxyFetcher.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "support/TempDir.h"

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
    auto fetcher = platform::LoadProxyFetcher();
#ifdef _WIN32
    ASSERT_FALSE(fetcher);
    EXPECT_EQ(fetcher.error().message, platform::kNoProxyFetcherText);
#else
    ASSERT_TRUE(fetcher) << fetcher.error().message;
    ASSERT_NE(*fetcher, nullptr);
    EXPECT_EQ((*fetcher)->active(), 0u);
    std::ostringstream maps;
    maps << std::ifstream("/proc/self/maps").rdbuf();
    EXPECT_NE(maps.str().find("/norvane-curl.so"), std::string::npos) << maps.str();
    // Loaded once; every call makes a fetcher of its own.
    auto second = platform::LoadProxyFetcher();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(second->get(), fetcher->get());
#endif
}

#ifndef _WIN32
// What the window says when it cannot verify: the module, and what is wrong with it.
TEST(ProxyFetcher, AModuleThatCannotServeIsNamed)
{
    testing_support::TempDir dir;
    dir.write("norvane-curl.so", "not a shared object");
    Dl_info libc {};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &libc), 0);
    const struct
    {
        std::string path;
        std::string said;
    } cases[] = {
        { dir.file("missing.so"), "cannot load the verification module " + dir.file("missing.so") + ": " },
        { dir.file("norvane-curl.so"), "cannot load the verification module " + dir.file("norvane-curl.so") + ": " },
        { libc.dli_fname, std::string(libc.dli_fname) + " is not the verification module: it has no " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto fetcher = platform::LoadProxyFetcher(c.path);
        ASSERT_FALSE(fetcher);
        EXPECT_EQ(fetcher.error().code, common::ErrorCode::IoError);
        EXPECT_EQ(fetcher.error().message.rfind(c.said, 0), 0u) << fetcher.error().message;
    }
}
#endif

} // namespace
