// The read command's words, as GBK bytes: front ends convert them for their screens.
#pragma once

#include <string_view>

namespace tester {

inline constexpr std::string_view kSock5Caption = "Sock5 :";
inline constexpr std::string_view kHttpCaption = "Http :";
// "正在测试数据..."
inline constexpr std::string_view kTestingText = "\xD5\xFD\xD4\xDA\xB2\xE2\xCA\xD4\xCA\xFD\xBE\xDD...";
// "不能从网站读取数据!" titled "读取数据"
inline constexpr std::string_view kNoFeedText
    = "\xB2\xBB\xC4\xDC\xB4\xD3\xCD\xF8\xD5\xBE\xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD!";
inline constexpr std::string_view kNoFeedTitle = "\xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD";
// "测试数据次数过多!" titled "测试数据"
inline constexpr std::string_view kTooManyReadsText
    = "\xB2\xE2\xCA\xD4\xCA\xFD\xBE\xDD\xB4\xCE\xCA\xFD\xB9\xFD\xB6\xE0!";
inline constexpr std::string_view kTooManyReadsTitle = "\xB2\xE2\xCA\xD4\xCA\xFD\xBE\xDD";

} // namespace tester
