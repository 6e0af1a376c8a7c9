// The CLI's words for what the core reports as codes: English by default, for scripts, and the
// Chinese of the desktop program with --lang zh. One table for the commands that take --lang.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "verify/Verifier.h"

namespace cli {

enum class Lang { En, Zh };

// "en" or "zh"; nothing for any other text.
std::optional<Lang> ParseLang(std::string_view text);

// "verify: the judge at ... does not answer: ..." or "验证代理: 验证服务器不可用: 验证服务器没有回答 (...)".
std::string JudgeFailureWords(const verify::JudgeFailure& failure, Lang lang);

} // namespace cli
