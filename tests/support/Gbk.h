// Test texts written in UTF-8 and compared as the GBK bytes the core keeps.
#pragma once

#include "common/Text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// utf8 as GBK; a text GBK cannot hold fails the test and gives "".
inline std::string Gbk(std::string_view utf8)
{
    auto gbk = common::Utf8ToGbk(utf8);
    EXPECT_TRUE(gbk) << utf8;
    return gbk.value_or("");
}

inline std::vector<std::string> Gbk(std::initializer_list<std::string_view> lines)
{
    std::vector<std::string> out;
    for (auto line : lines)
        out.push_back(Gbk(line));
    return out;
}

} // namespace testing_support
