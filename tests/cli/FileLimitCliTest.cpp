// check under a low open-file limit, in a child whose limit the shell set: the window fits itself
// to it and every verdict is the one an unlimited run gives.
#include "cli/CliTestSupport.h"
#include "common/Ipv4.h"
#include "platform/Signature.h"
#include "support/LoopbackJudge.h"
#include "support/TempDir.h"
#include "support/TestJudgeKey.h"
#include "support/TestProxies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

using testing_support::LoopbackIp;

class FileLimitCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string list;
        for (std::uint8_t i = 1; i <= 100; ++i) {
            const std::uint32_t entry = LoopbackIp(0, 97, i);
            std::uint16_t port;
            if (i % 10 == 0) {
                m_refusing.push_back(std::make_unique<testing_support::RefusingPort>(entry));
                port = m_refusing.back()->port();
            } else {
                m_proxies.push_back(std::make_unique<testing_support::TestProxy>(
                    testing_support::ProxyBehaviour::Http, LoopbackIp(0, 98, i), entry));
                port = m_proxies.back()->port();
            }
            list += common::FormatDotted(entry) + ':' + std::to_string(port) + '\n';
        }
        m_dir.write("list.txt", list);
    }

    // check --verify of the list in a child, its open-file limit (soft and hard) set to files
    // when not 0; the verdict by address, and what it said on stderr.
    std::map<std::string, std::string> check(int files, std::string& said, int& code)
    {
        std::string command = files > 0 ? "ulimit -n " + std::to_string(files) + " && " : std::string();
        command += "exec '" + std::string(NORVANE_CLI_PATH) + "' check --verify --json --parallel 100 --timeout 3000"
            + " --judge '" + m_judge.url() + "' --judge-key '" + std::string(testing_support::kTestPublicKey) + "' '"
            + m_dir.file("list.txt") + "' > '" + m_dir.file("out.json") + "' 2> '" + m_dir.file("err.txt") + "'";
        const int status = std::system(command.c_str());
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        said = m_dir.read("err.txt");
        std::map<std::string, std::string> verdicts;
        if (code != 0)
            return verdicts;
        for (const auto& row : nlohmann::json::parse(m_dir.read("out.json"))) {
            const std::string address = row["ip"].get<std::string>() + ':' + std::to_string(row["port"].get<int>());
            verdicts[address] = row["verified"].get<bool>() ? "verified" : row["failure"].get<std::string>();
        }
        return verdicts;
    }

    std::unique_ptr<platform::SigningKey> m_key
        = platform::LoadSigningKey(common::AsBytes(testing_support::kTestKeyPem)).value();
    testing_support::LoopbackJudge m_judge { m_key.get() };
    testing_support::TempDir m_dir;
    std::vector<std::unique_ptr<testing_support::TestProxy>> m_proxies;
    std::vector<std::unique_ptr<testing_support::RefusingPort>> m_refusing;
};

TEST_F(FileLimitCli, GivesTheSameVerdictsUnderALowLimit)
{
    std::string said;
    int code = 0;
    const auto unlimited = check(0, said, code);
    ASSERT_EQ(code, 0) << said;
    ASSERT_EQ(unlimited.size(), 100u);
    int verified = 0;
    for (const auto& [address, verdict] : unlimited) {
        verified += verdict == "verified";
        if (verdict != "verified") {
            EXPECT_EQ(verdict, "connection refused") << address;
        }
    }
    EXPECT_EQ(verified, 90);

    const auto limited = check(64, said, code);
    ASSERT_EQ(code, 0) << said;
    EXPECT_EQ(limited, unlimited);
    EXPECT_NE(said.find("checking at most 32 at once, not 100 (the open-file limit is 64)"), std::string::npos) << said;

    // Room for one check at a time: slow, and still the same verdicts.
    EXPECT_EQ(check(16, said, code), unlimited);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("checking at most 1 at once"), std::string::npos) << said;
}

} // namespace
