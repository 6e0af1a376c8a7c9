#include "cli/CliTexts.h"

namespace cli {

std::optional<Lang> ParseLang(std::string_view text)
{
    if (text == "en")
        return Lang::En;
    if (text == "zh")
        return Lang::Zh;
    return std::nullopt;
}

namespace {

std::string ChineseReason(const verify::JudgeFailure& failure)
{
    using verify::JudgeTrouble;
    switch (failure.trouble) {
    case JudgeTrouble::NoFetcher:
        return "不能验证代理: 本机不能通过代理取网页";
    case JudgeTrouble::NoJudgeUrl:
        return "验证服务器不可用: 没有验证服务器的网址";
    case JudgeTrouble::Busy:
        return "验证服务器不可用: 上一次验证还没有结束";
    case JudgeTrouble::TooSlow:
        return "验证服务器不可用: 验证服务器在" + std::to_string(failure.limitMs) + "毫秒内没有回答";
    case JudgeTrouble::NoAnswer:
        return "验证服务器不可用: 验证服务器没有回答";
    case JudgeTrouble::NotAJudge:
        return "验证服务器不可用: 这个网址不是验证服务器";
    case JudgeTrouble::BadSignature:
        return "验证服务器不可用: 验证服务器的回答被改动过, 或者它的密钥不对";
    case JudgeTrouble::BadKey:
        return "验证服务器不可用: 网站给的验证服务器密钥坏了";
    case JudgeTrouble::NoSocket:
        return "不能验证代理: 系统没有可用的套接字";
    case JudgeTrouble::NoNonce:
        return "不能验证代理: 系统没有给出随机数";
    case JudgeTrouble::Cancelled:
        return "验证已取消";
    }
    return "验证服务器不可用";
}

} // namespace

std::string JudgeFailureWords(const verify::JudgeFailure& failure, Lang lang)
{
    if (lang == Lang::En)
        return "verify: " + verify::JudgeFailureReason(failure);
    std::string words = "验证代理: " + ChineseReason(failure);
    if (!failure.judgeUrl.empty())
        words += " (" + failure.judgeUrl + ")";
    return words;
}

} // namespace cli
