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

// "正在连接验证服务器..." while the judge is asked directly
inline constexpr std::string_view kAskingJudgeText
    = "\xD5\xFD\xD4\xDA\xC1\xAC\xBD\xD3\xD1\xE9\xD6\xA4\xB7\xFE\xCE\xF1\xC6\xF7...";
// "正在验证代理..." while proxies are checked through the judge
inline constexpr std::string_view kVerifyingText = "\xD5\xFD\xD4\xDA\xD1\xE9\xD6\xA4\xB4\xFA\xC0\xED...";
// "验证服务器不可用: " and the reason, titled "验证代理"
inline constexpr std::string_view kJudgeFailedText
    = "\xD1\xE9\xD6\xA4\xB7\xFE\xCE\xF1\xC6\xF7\xB2\xBB\xBF\xC9\xD3\xC3: ";
// "不能验证代理: " and the reason, titled "验证代理", where the system cannot fetch through proxies
// After kCannotVerifyText: the checks could get no socket of their own.
inline constexpr std::string_view kNoSocketReason = "no socket could be opened for a check (the open-file limit)";
inline constexpr std::string_view kCannotVerifyText = "\xB2\xBB\xC4\xDC\xD1\xE9\xD6\xA4\xB4\xFA\xC0\xED: ";
inline constexpr std::string_view kVerifyTitle = "\xD1\xE9\xD6\xA4\xB4\xFA\xC0\xED";

} // namespace tester
