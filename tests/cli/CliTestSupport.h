// Runs norvane-cli in-process and keeps what it printed.
#pragma once

#include "cli/Cli.h"
#include "support/ChildProcess.h"

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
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
    // http://127.0.0.1:PORT/norvane/norvane.rar somewhere in the line.
    constexpr std::string_view kHost = "http://127.0.0.1:";
    constexpr std::string_view kPath = "/norvane/norvane.rar";
    const std::size_t at = banner ? banner->find(kHost) : std::string::npos;
    if (at == std::string::npos)
        return nullptr;
    std::size_t end = at + kHost.size();
    while (end < banner->size() && (*banner)[end] >= '0' && (*banner)[end] <= '9')
        ++end;
    if (end == at + kHost.size() || banner->compare(end, kPath.size(), kPath) != 0)
        return nullptr;
    url = banner->substr(at, end + kPath.size() - at);
    return serve;
}

} // namespace testing_support
