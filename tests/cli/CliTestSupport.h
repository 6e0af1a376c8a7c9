// Runs norvane-cli in-process and keeps what it printed.
#pragma once

#include "cli/Cli.h"
#include "support/ChildProcess.h"

#include <initializer_list>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct CliResult
{
    int code;
    std::string out;
    std::string err;
};

inline CliResult runCli(std::vector<std::string> args)
{
    std::ostringstream out;
    std::ostringstream err;
    int code = cli::run(args, out, err);
    return {code, out.str(), err.str()};
}

// Starts norvane-cli serve for feedPath on a free loopback port. url receives the feed's URL
// from its first line; nullptr when it did not come up.
inline std::unique_ptr<ChildProcess> StartServe(
    const std::string& feedPath, std::string& url, const std::vector<std::string>& options = {})
{
    std::vector<std::string> argv { NORVANE_CLI_PATH, "serve", "--port", "0" };
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(feedPath);
    auto serve = std::make_unique<ChildProcess>(argv);
    const auto banner = serve->readLine();
    std::smatch m;
    if (!banner || !std::regex_search(*banner, m, std::regex(R"(http://127\.0\.0\.1:\d+/norvane/norvane\.rar)")))
        return nullptr;
    url = m.str();
    return serve;
}

} // namespace testing_support
