// norvane-cli runs the commands without network itself and hands the others to norvane-cli-net.
#include "cli/Cli.h"
#include "cli/CliTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

namespace {

using testing_support::runCli;

TEST(CliSplit, NetworkCommandsAreTheHelpers)
{
    struct Case
    {
        std::vector<std::string> args;
        bool network;
    } cases[] = {
        {{"read"}, true},
        {{"read", "--help"}, true},
        {{"check", "list.txt"}, true},
        {{"serve"}, true},
        {{"feed", "fetch"}, true},
        {{"feed", "fetch", "--help"}, true},
        {{}, false},
        {{"--help"}, false},
        {{"feed"}, false},
        {{"feed", "--help"}, false},
        {{"feed", "show", "fetch"}, false},
        {{"lzw", "pack", "read", "serve"}, false},
        {{"lookup", "1.2.3.4"}, false},
        {{"ping", "localhost"}, false},
        {{"fetch"}, false},
        {{"nonsense"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(cli::NeedsNetwork(c.args), c.network);
    }
}

// The program without the helper reads as the whole one: help, usage errors, exit codes.
TEST(CliSplit, OfflineCommandsReadAsTheWholeProgram)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--help"}, {"nonsense"}, {"feed"}, {"feed", "--help"}, {"feed", "bogus"}, {"lzw", "--help"},
        {"lzw", "pack", "only-one"}, {"lookup", "--help"}, {"region", "--help"}, {"locdb", "--help"},
        {"ping", "--help"}, {"feed", "show", "/nonexistent/feed"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::ostringstream out;
        std::ostringstream err;
        const int code = cli::runOffline(args, out, err);
        const auto whole = runCli(args);
        EXPECT_EQ(code, whole.code);
        EXPECT_EQ(out.str(), whole.out);
        EXPECT_EQ(err.str(), whole.err);
    }
}

#ifndef _WIN32
struct ProgramRun
{
    int code;
    std::string output; // stdout and stderr
};

ProgramRun runProgram(const std::string& command)
{
    ProgramRun r{-1, {}};
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
        r.output.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// What the dynamic loader maps for norvane-cli: no HTTP, TLS or Unicode library, and few in all.
TEST(CliSplit, TheProgramLoadsNoNetworkLibrary)
{
    const ProgramRun loaded = runProgram(std::string("LD_TRACE_LOADED_OBJECTS=1 '") + NORVANE_CLI_PATH + "'");
    ASSERT_EQ(loaded.code, 0) << loaded.output;
    int count = 0;
    std::istringstream lines(loaded.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        // A sanitizer build adds its runtimes.
        if (!std::regex_search(line, std::regex("lib[atlu]+san")))
            ++count;
        EXPECT_FALSE(std::regex_search(line, std::regex("curl|ssl|crypto|gnutls|nghttp|krb5|icu|httplib")))
            << line;
    }
    EXPECT_GE(count, 2) << loaded.output; // the loader and libc at least
    EXPECT_LE(count, 8) << loaded.output;
}

TEST(CliSplit, NetworkCommandsRunInTheHelper)
{
    const ProgramRun help = runProgram(std::string("'") + NORVANE_CLI_PATH + "' check --help");
    EXPECT_EQ(help.code, 0) << help.output;
    EXPECT_EQ(help.output.rfind("usage: norvane-cli check", 0), 0u) << help.output;
    const ProgramRun bad = runProgram(std::string("'") + NORVANE_CLI_PATH + "' feed fetch a b");
    EXPECT_EQ(bad.code, 2) << bad.output;

    // Alone in a directory, the program says what it misses and fails.
    testing_support::TempDir dir;
    const auto alone = dir.file("norvane-cli");
    std::filesystem::copy_file(NORVANE_CLI_PATH, alone);
    const ProgramRun missing = runProgram("'" + alone + "' read");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.output.find(cli::kNetworkHelper), std::string::npos) << missing.output;
    const ProgramRun offline = runProgram("'" + alone + "' lzw --help");
    EXPECT_EQ(offline.code, 0) << offline.output;
}

// The desktop program in the same way: it downloads in norvane-fetch and verifies on Asio in the
// program, so HTTP and TLS come with neither its start nor its libraries. (Qt brings ICU;
// libcrypto, without TLS, checks the judge's signatures.)
TEST(DesktopSplit, TheWindowStartsWithoutHttpOrTls)
{
#ifndef NORVANE_DESKTOP_PATH
    GTEST_SKIP() << "the desktop program is not built";
#else
    const std::regex network("curl|ssl|gnutls|nghttp|krb5");
    const ProgramRun program = runProgram(std::string("LD_TRACE_LOADED_OBJECTS=1 '") + NORVANE_DESKTOP_PATH + "'");
    ASSERT_EQ(program.code, 0) << program.output;
    EXPECT_NE(program.output.find("libQt6Widgets"), std::string::npos) << program.output;
    EXPECT_FALSE(std::regex_search(program.output, network)) << program.output;
    // The network commands' program has them: the same look sees them there.
    const ProgramRun net = runProgram(std::string("ldd '") + NORVANE_CLI_PATH + "-net'");
    ASSERT_EQ(net.code, 0) << net.output;
    EXPECT_TRUE(std::regex_search(net.output, network)) << net.output;
#endif
}
#endif

} // namespace
