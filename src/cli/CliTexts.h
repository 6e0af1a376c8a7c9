// The CLI's words for what the core reports as codes: English by default, for scripts, and the
// Chinese of the desktop program with --lang zh. One table for every command.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tester/CheckedRow.h"
#include "tester/ReadFrontEnd.h"
#include "verify/Verifier.h"

namespace cli {

enum class Lang { En, Zh };

// "en" or "zh"; nothing for any other text.
std::optional<Lang> ParseLang(std::string_view text);

// The English reason alone: "the judge at URL does not answer: Couldn't connect to server".
std::string JudgeFailureReason(const verify::JudgeFailure& failure);
// "verify: " and the English reason, or "验证代理: 验证服务器不可用: 验证服务器没有回答 (URL)".
std::string JudgeFailureWords(const verify::JudgeFailure& failure, Lang lang);

// The line a verified read's stage starts with: "asking the judge..." or "正在连接验证服务器...".
std::string StageWords(tester::ReadStage stage, Lang lang);

// What a read says once beside its progress, a whole line for stderr: for UnsignedJudge
// "norvane-cli: the judge's key is not known (...)" or "norvane-cli: 验证服务器的回答未签名, 只核对随机数".
std::string NoticeWords(tester::ReadNotice notice, Lang lang);
// count proxies of a feed from elsewhere left out of the draw, a whole line for stderr; drawable
// is how many are left to test.
std::string PrivateLeftOutWords(std::int32_t count, std::int32_t drawable, Lang lang);

// Why a proxy did not pass: the names JSON carries ("not a proxy") or "不是代理"; "" for None.
std::string VerifyFailureWords(verify::VerifyFailure failure, Lang lang);
// "elite" or "高匿", ...
std::string AnonymityWords(verify::Anonymity anonymity, Lang lang);

// The table's verify columns, in the Chinese of the window's list like its other columns:
// captions of columns 6..8 ("验证", "匿名度", "出口地址", "" for others) and a row's cells
// (verifyMs, anonymity, exit when it passed; else why it failed, "-", "-"), as UTF-8.
std::string VerifyColumnCaption(int column);
std::array<std::string, 3> VerifyCells(const tester::CheckedRow& row);

} // namespace cli
