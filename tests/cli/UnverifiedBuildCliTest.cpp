// A build without a proxy fetcher (Windows) says so when asked to verify, and does nothing else.
#include "cli/CliTestSupport.h"
#include "platform/ProxyFetcher.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using testing_support::runCli;

TEST(UnverifiedBuildCli, ReadAndCheckSayVerificationIsNotAvailable)
{
    ASSERT_EQ(platform::MakeProxyFetcher(), nullptr) << "this file is built only where no fetcher exists";
    testing_support::TempDir dir;
    dir.write("list.txt", "127.0.0.1:1\n");
    const std::vector<std::vector<std::string>> commands = {
        {"read", "--verify"},
        {"check", "--verify", dir.file("list.txt")},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const auto r = runCli(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(std::string(platform::kNoProxyFetcherText) + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("不能验证代理: "), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

} // namespace
