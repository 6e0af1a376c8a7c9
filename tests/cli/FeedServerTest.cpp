// The publisher's server in-process, over its ways of spreading connections across loops: one loop,
// a listener per loop sharing the port (Linux), and one listener handing connections round.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "cli/AccessLog.h"
#include "cli/FeedServer.h"
#include "cli/ServedFeed.h"
#include "common/Bytes.h"
#include "platform/Signature.h"
#include "support/HttpTestClient.h"
#include "verify/Judge.h"

namespace {

using testing_support::GetRequest;
using testing_support::HttpTestClient;
using namespace std::chrono_literals;

TEST(FeedServerTest, EveryLoopSignsAndTheCapsCountAcrossThem)
{
    auto key = platform::GenerateSigningKey();
    ASSERT_TRUE(key) << key.error().message;
    auto verifier = platform::LoadPublicKey((*key)->publicKey());
    ASSERT_TRUE(verifier);
    const struct Case
    {
        const char* why;
        std::size_t threads;
        bool oneListener;
    } cases[] = {
        { "one loop", 1, false },
        { "a listener per loop", 4, false },
        { "one listener for four loops", 4, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        cli::FeedHolder feed;
        feed.replace("feed bytes", cli::HttpTime {});
        std::ostringstream logged;
        std::size_t judged = 0;
        {
            cli::AccessLog log(logged);
            cli::FeedServerOptions options;
            options.port = 0;
            options.threads = c.threads;
            options.oneListener = c.oneListener;
            options.maxPerClient = 3;
            options.judgeKey = key->get();
            cli::FeedServer server(feed, log, options);
            const auto port = server.listen();
            ASSERT_TRUE(port) << port.error().message;
            std::thread runner([&] { server.run(); });

            // Spread over the loops, an address's connections still count as one: the fourth is closed.
            std::vector<std::unique_ptr<HttpTestClient>> held;
            for (int i = 0; i < 3; ++i) {
                held.push_back(std::make_unique<HttpTestClient>());
                ASSERT_TRUE(held.back()->connect(*port, "127.0.0.9"));
                const auto answer = held.back()->exchange(GetRequest(std::string(verify::kJudgePath)));
                ASSERT_TRUE(answer) << i;
                const auto parsed = verify::ParseJudgeAnswer(answer->body());
                ASSERT_TRUE(parsed) << answer->body();
                EXPECT_EQ(parsed->peer, "127.0.0.9");
                EXPECT_TRUE((*verifier)->verify(
                    common::AsBytes(std::string_view(answer->body()).substr(0, parsed->signedLength)), parsed->signature));
                ++judged;
            }
            HttpTestClient excess;
            ASSERT_TRUE(excess.connect(*port, "127.0.0.9"));
            EXPECT_TRUE(excess.closedWithin(5s));
            // Fresh connections from another address, spread over the loops: each one answers.
            for (int i = 0; i < 12; ++i) {
                HttpTestClient other;
                ASSERT_TRUE(other.connect(*port, "127.0.0.10"));
                const auto answer = other.exchange(GetRequest(i % 2 ? "/norvane/norvane.rar" : std::string(verify::kJudgePath)));
                ASSERT_TRUE(answer) << i;
                EXPECT_EQ(answer->result_int(), 200);
                if (i % 2)
                    EXPECT_EQ(answer->body(), "feed bytes");
                else
                    EXPECT_TRUE(verify::ParseJudgeAnswer(answer->body()).has_value()) << answer->body();
                judged += i % 2 == 0;
            }
            // Clients at once, on loops at once: each answer whole and signed.
            std::atomic<int> good { 0 };
            std::vector<std::thread> clients;
            for (int t = 0; t < 4; ++t)
                clients.emplace_back([&, t] {
                    HttpTestClient client;
                    if (!client.connect(*port, "127.0.0." + std::to_string(11 + t)))
                        return;
                    for (int i = 0; i < 10; ++i) {
                        const auto answer = client.exchange(GetRequest(std::string(verify::kJudgePath)));
                        const auto parsed = answer ? verify::ParseJudgeAnswer(answer->body()) : std::nullopt;
                        good += parsed && (*verifier)->verify(common::AsBytes(std::string_view(answer->body()).substr(
                                                                  0, parsed->signedLength)),
                                              parsed->signature);
                    }
                });
            for (auto& client : clients)
                client.join();
            EXPECT_EQ(good.load(), 40);
            judged += static_cast<std::size_t>(good.load());
            // A place freed takes the address's next connection, on whichever loop it lands.
            held[0]->close();
            bool answered = false;
            for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
                HttpTestClient next;
                ASSERT_TRUE(next.connect(*port, "127.0.0.9"));
                answered = next.exchange(GetRequest(std::string(verify::kJudgePath)), 5s).has_value();
                if (!answered)
                    std::this_thread::sleep_for(100ms);
            }
            EXPECT_TRUE(answered);
            judged += answered;
            server.stop();
            runner.join();
            ASSERT_TRUE(log.close());
        }
        // Every loop's requests reach the one log, a whole line each.
        std::istringstream lines(logged.str());
        std::size_t judgeLines = 0;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.starts_with("127.0.0.") && line.find(" GET /") != std::string::npos) << line;
            judgeLines += line.find(" GET /norvane/judge 200 ") != std::string::npos;
        }
        EXPECT_EQ(judgeLines, judged);
    }
}

} // namespace
