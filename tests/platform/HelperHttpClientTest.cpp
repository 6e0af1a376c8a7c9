// What only the client in a helper program can get wrong: the child process and what it says.
// (HttpClientTest runs the client's whole behaviour through the helper too.)
#ifdef NORVANE_FETCH_PATH
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/platform/FetchHelper.h"
#include "support/Loopback.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using testing_support::CountEntries;
using testing_support::HttpTestSocket;
using testing_support::LoopbackHttpServer;

// No child of ours is left, running or unreaped.
bool noChildren()
{
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class HelperHttpClientTest : public ::testing::Test
{
protected:
    // A stand-in for the helper: a shell script, to play one that misbehaves.
    std::string fakeHelper(const std::string& script)
    {
        const std::string path = m_dir.file("fake-fetch");
        m_dir.write("fake-fetch", "#!/bin/sh\n" + script + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    testing_support::NoProxyEnvironment m_noProxy;
    testing_support::TempDir m_dir;
    platform::HttpOptions m_options;
};

TEST_F(HelperHttpClientTest, EveryEndLeavesNoChildAndNoDescriptor)
{
    LoopbackHttpServer server;
    server.server().Get("/feed",
        [](const httplib::Request&, httplib::Response& res) { res.set_content("feed", "application/octet-stream"); });
    server.start();
    HttpTestSocket refusing(false);
    HttpTestSocket silent(true);
    const auto client = platform::MakeHelperHttpClient(NORVANE_FETCH_PATH);
    const int fdsBefore = CountEntries("/proc/self/fd");

    auto fetched = client->fetch(server.url("/feed"), m_options);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_TRUE(noChildren());
    auto refused = client->fetch(refusing.url("/feed"), m_options);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(noChildren());

    // Connected to a server that never answers, with limits far off: only the stop ends it.
    m_options.stallWindow = std::chrono::seconds(60);
    std::stop_source stop;
    m_options.stop = stop.get_token();
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto stopped = client->fetch(silent.url("/feed"), m_options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, silent.url("/feed") + ": cancelled");
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(noChildren());
    EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
}

TEST_F(HelperHttpClientTest, AHelperThatCannotStartIsNamed)
{
    const std::string missing = m_dir.file("norvane-fetch");
    const std::string notProgram = m_dir.file("not-a-program");
    m_dir.write("not-a-program", "just text");
    for (const std::string& helper : { missing, notProgram }) {
        SCOPED_TRACE(helper);
        auto r = platform::MakeHelperHttpClient(helper)->fetch("http://127.0.0.1:1/feed", m_options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, common::ErrorCode::IoError);
        EXPECT_EQ(r.error().message.rfind("cannot start the download helper " + helper + ": ", 0), 0u)
            << r.error().message;
    }
}

// The client reads the helper as it would any peer: bounded, and nothing taken on trust.
TEST_F(HelperHttpClientTest, AHelperThatMisbehavesFailsTheFetch)
{
    struct Case
    {
        const char* name;
        const char* script;
        const char* said; // in the error's message
    } cases[] = {
        { "talks past the body limit", "head -c 100000 /dev/zero; echo 'ok 200 100000' >&2", "body larger than 4096" },
        { "says less than it sent", "printf abcdef; echo 'ok 200 3' >&2", "without an answer: ok 200 3" },
        { "dies", "printf abc; kill -9 $$", "ended by signal 9 without an answer" },
        { "fails without its line", "echo 'something broke' >&2; exit 1",
            "exited with 1 without an answer: something broke" },
        { "names no known kind", "echo 'error bogus what' >&2; exit 1", "without an answer: error bogus what" },
        { "garbles its status", "printf abc; echo 'ok 2x0 3' >&2", "exited with 0 without an answer: ok 2x0 3" },
        { "says ok and fails", "printf abc; echo 'ok 200 3' >&2; exit 3", "exited with 3 without an answer: ok 200 3" },
        { "says error and succeeds", "echo 'error network boom' >&2", "exited with 0 without an answer: error network" },
        { "never ends its line", "head -c 20000 /dev/zero | tr '\\0' x >&2; exit 1", "without an answer: xxxx" },
    };
    m_options.maxBodyBytes = 4096;
    const std::string url = "http://127.0.0.1:1/feed";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = platform::MakeHelperHttpClient(fakeHelper(c.script))->fetch(url, m_options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, common::ErrorCode::Network);
        EXPECT_EQ(r.error().message.rfind(url + ": ", 0), 0u) << r.error().message;
        EXPECT_NE(r.error().message.find(c.said), std::string::npos) << r.error().message;
        EXPECT_LT(r.error().message.size(), 2000u);
        EXPECT_TRUE(noChildren());
    }
}

// A helper left behind by a program that died (killed, crashed) ends as soon as nobody reads its
// output, not at its own limits.
TEST_F(HelperHttpClientTest, TheHelperEndsWhenItsReaderHasGone)
{
    HttpTestSocket silent(true);
    const std::string url = silent.url("/feed");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(NORVANE_FETCH_PATH, "norvane-fetch", "--stall-window-s=60", "--total-time-limit-ms=60000", url.c_str(),
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // connected, waiting for an answer
    ::close(out[0]);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 100 && done == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = ::waitpid(pid, &status, WNOHANG);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(done, pid) << "the helper was still fetching 5 s after its reader went";
}

// The helper's own command line: a bad one is a usage error, before any transfer.
TEST_F(HelperHttpClientTest, TheHelperRefusesABadCommandLine)
{
    for (const char* args : { "", "--max-body-bytes=12x http://127.0.0.1:1/", "--stall-window-s=-1 http://127.0.0.1:1/",
             "--connect-timeout-ms http://127.0.0.1:1/", "--bogus=1 http://127.0.0.1:1/",
             "http://127.0.0.1:1/ http://127.0.0.1:2/" }) {
        SCOPED_TRACE(args);
        std::FILE* p = ::popen((std::string("'") + NORVANE_FETCH_PATH + "' " + args + " 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string output;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
            output.append(buf, n);
        const int status = ::pclose(p);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        EXPECT_NE(output.find("usage: norvane-fetch"), std::string::npos) << output;
    }
}

} // namespace
#endif
