// Options a client passes in its user name, as rotating proxies' users know them:
// "session-NAME" keeps one upstream for NAME, "country-CC" takes exits in that country only.
#pragma once

#include <string>
#include <string_view>

namespace endpoint {

constexpr std::size_t kMaxSessionName = 64;

struct UserOptions
{
    std::string user; // the part before the options: the name --auth checks
    std::string session; // empty: none
    std::string country; // ISO 3166-1 alpha-2, upper case; empty: any
    bool valid = true; // false when an option's value is missing or malformed
};

// Splits "USER-session-NAME-country-CC" (options in any order, each at most once, USER possibly
// empty or absent). NAME is 1..kMaxSessionName of letters, digits and '_'; CC two letters.
UserOptions ParseUserOptions(std::string_view name);

} // namespace endpoint
