#include "common/Url.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownUrl, HidesTheUserInformationAndNothingElse)
{
    const struct
    {
        const char* url;
        const char* shown;
    } cases[] = {
        { "http://bob:hunter2@127.0.0.1:8080/list.txt", "http://***@127.0.0.1:8080/list.txt" },
        { "https://bob@feed.invalid/", "https://***@feed.invalid/" },
        // An @ in the path or query is no user information.
        { "http://127.0.0.1/a@b?c=d@e", "http://127.0.0.1/a@b?c=d@e" },
        { "http://u:p@[::1]:80?x=@", "http://***@[::1]:80?x=@" },
        // The last @ ends the user information: a password may hold one.
        { "http://u:p@ss@127.0.0.1/", "http://***@127.0.0.1/" },
        { "/var/lib/norvane/list.txt", "/var/lib/norvane/list.txt" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::ShownUrl(c.url), c.shown) << c.url;
}

} // namespace
