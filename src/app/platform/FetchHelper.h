// HTTP in a helper program, so that a process which fetches once in a while (the desktop program
// at start) never maps the HTTP library and its TLS libraries itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/HttpClient.h"

namespace platform {

// The helper's file name; it sits in the directory of the program that starts it.
inline constexpr const char* kFetchHelper = "norvane-fetch";

// The helper program that MakeHelperHttpClient() starts (POSIX):
//
//   norvane-fetch [--connect-timeout-ms=N] [--stall-window-s=N] [--total-time-limit-ms=N]
//                 [--max-body-bytes=N] [--max-redirects=N] [--if-none-match=VALUE]
//                 [--if-modified-since=VALUE] [--] URL
//
// The options are HttpOptions' fields (their defaults when left out). One GET; then either
//   exit 0: the whole body on stdout; on stderr the lines "etag VALUE" and "last-modified VALUE"
//            for the validators the response carried, then one line "ok STATUS LENGTH"
//            (STATUS the HTTP status, LENGTH the body's bytes);
//   exit 1: nothing on stdout, one line on stderr: "error KIND MESSAGE", KIND one of
//            kFetchErrorKinds below and MESSAGE the client's own text, on one line, at most
//            kFetchMessageMax bytes;
//   exit 2: a bad command line, with a usage line on stderr.
int RunFetchHelper(int argc, char** argv);

// An HttpClient whose every fetch runs MakeHttpClient()'s client in the helper program at
// helperPath (empty: norvane-fetch beside this program's own file), with the same results and
// error texts. The environment is passed on, and with it the proxy it names. A stop ends the
// helper within about a second; the helper is always reaped. A helper that cannot be started
// fails the fetch with IoError naming it. On Windows this is MakeHttpClient().
std::unique_ptr<HttpClient> MakeHelperHttpClient(std::string helperPath = {});

inline constexpr std::size_t kFetchMessageMax = 1024;

struct FetchErrorKind
{
    common::ErrorCode code;
    const char* name;
};
inline constexpr FetchErrorKind kFetchErrorKinds[] = {
    { common::ErrorCode::InvalidArgument, "invalid-argument" },
    { common::ErrorCode::Corruption, "corruption" },
    { common::ErrorCode::IoError, "io-error" },
    { common::ErrorCode::NotFound, "not-found" },
    { common::ErrorCode::Network, "network" },
    { common::ErrorCode::Refused, "refused" },
};

} // namespace platform
