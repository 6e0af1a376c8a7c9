#include "cli/CliTexts.h"

#include "common/Text.h"
#include "tester/ListText.h"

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
    return {};
}

} // namespace

std::string JudgeFailureReason(const verify::JudgeFailure& failure)
{
    using verify::JudgeTrouble;
    const std::string& url = failure.judgeUrl;
    const std::string tail = failure.detail.empty() ? std::string() : ": " + failure.detail;
    switch (failure.trouble) {
    case JudgeTrouble::NoFetcher:
        return "this system cannot fetch through proxies" + tail;
    case JudgeTrouble::NoJudgeUrl:
        return failure.detail.empty() ? "no http URL names the judge" : failure.detail;
    case JudgeTrouble::Busy:
        return "the fetcher still has transfers in progress";
    case JudgeTrouble::TooSlow:
        return "the judge at " + url + " is too slow: no answer within " + std::to_string(failure.limitMs) + " ms";
    case JudgeTrouble::NoAnswer:
        return "the judge at " + url + " does not answer" + tail;
    case JudgeTrouble::NotAJudge:
        return url + " is not a judge" + tail;
    case JudgeTrouble::BadSignature:
        return "the answer of the judge at " + url
            + " was altered on the way, or the judge has another key: its signature does not hold";
    case JudgeTrouble::NoNonce:
        return "cannot make a nonce" + tail;
    case JudgeTrouble::NoSocket:
        return "no socket to ask the judge at " + url + " with" + tail;
    case JudgeTrouble::BadKey:
        return failure.detail.empty() ? "the judge's key is spoiled" : failure.detail;
    case JudgeTrouble::Cancelled:
        return "asking the judge was cancelled";
    }
    return {};
}

std::string JudgeFailureWords(const verify::JudgeFailure& failure, Lang lang)
{
    if (lang == Lang::En)
        return "verify: " + JudgeFailureReason(failure);
    std::string words = "验证代理: " + ChineseReason(failure);
    if (!failure.judgeUrl.empty())
        words += " (" + failure.judgeUrl + ")";
    return words;
}

std::string StageWords(tester::ReadStage stage, Lang lang)
{
    const bool en = lang == Lang::En;
    switch (stage) {
    case tester::ReadStage::ConnectTests:
        return en ? "testing the proxies' connects..." : "正在测试数据...";
    case tester::ReadStage::AskingJudge:
        return en ? "asking the judge..." : "正在连接验证服务器...";
    case tester::ReadStage::Verifying:
        return en ? "verifying the proxies..." : "正在验证代理...";
    }
    return {};
}

std::string NoticeWords(tester::ReadNotice notice, Lang lang)
{
    switch (notice) {
    case tester::ReadNotice::UnsignedJudge:
        return lang == Lang::En
            ? "norvane-cli: the judge's key is not known (no judge-key line in the settings, no --judge-key): "
              "answers are checked by their nonce alone, a proof that a proxy can fake"
            : "norvane-cli: 验证服务器的回答未签名, 只核对随机数 (设置里没有 judge-key, 也没有 --judge-key)";
    }
    return {};
}

std::string PrivateLeftOutWords(std::int32_t count, std::int32_t drawable, Lang lang)
{
    if (lang == Lang::Zh)
        return "norvane-cli: 已略去 " + std::to_string(count) + " 个内网或保留地址的代理 (--allow-private 也抽取它们)"
            + (drawable == 0 ? ", 没有可测试的代理" : "");
    return "norvane-cli: " + std::to_string(count)
        + " proxies of the feed are in private, loopback or reserved ranges and are left out of the draw"
          " (the feed comes from elsewhere; --allow-private draws them)"
        + (drawable == 0 ? "; none is left to test" : "");
}

namespace {

std::string_view ChineseFailure(verify::VerifyFailure failure)
{
    using verify::VerifyFailure;
    switch (failure) {
    case VerifyFailure::None:
        return "";
    case VerifyFailure::NoAnswer:
        return "无应答";
    case VerifyFailure::Refused:
        return "代理拒绝";
    case VerifyFailure::NeedsPassword:
        return "需要密码";
    case VerifyFailure::WrongPassword:
        return "密码错误";
    case VerifyFailure::HostUnreachable:
        return "主机不可达";
    case VerifyFailure::NotAProxy:
        return "不是代理";
    case VerifyFailure::TimedOut:
        return "超时";
    case VerifyFailure::Cancelled:
        return "已取消";
    case VerifyFailure::AnswerAltered:
        return "应答被篡改";
    case VerifyFailure::TargetStatus:
        return "目标拒绝";
    case VerifyFailure::TextNotFound:
        return "文字未找到";
    case VerifyFailure::CannotReachJudge:
        return "无法到达验证";
    case VerifyFailure::DoesNotTunnel:
        return "不支持隧道";
    case VerifyFailure::ConnectionRefused:
        return "拒绝连接";
    case VerifyFailure::NoSocket:
        return "无套接字";
    }
    return "";
}

std::string_view ChineseAnonymity(verify::Anonymity anonymity)
{
    switch (anonymity) {
    case verify::Anonymity::Transparent:
        return "透明";
    case verify::Anonymity::Anonymous:
        return "匿名";
    case verify::Anonymity::Elite:
        return "高匿";
    case verify::Anonymity::Unknown:
        return "未知";
    }
    return "";
}

} // namespace

std::string VerifyFailureWords(verify::VerifyFailure failure, Lang lang)
{
    return std::string(lang == Lang::En ? verify::FailureName(failure) : ChineseFailure(failure));
}

std::string AnonymityWords(verify::Anonymity anonymity, Lang lang)
{
    return std::string(lang == Lang::En ? verify::AnonymityName(anonymity) : ChineseAnonymity(anonymity));
}

std::string VerifyColumnCaption(int column)
{
    switch (column) {
    case 6:
        return "验证";
    case 7:
        return "匿名度";
    case 8:
        return "出口地址";
    default:
        return {};
    }
}

std::array<std::string, 3> VerifyCells(const tester::CheckedRow& row)
{
    if (!row.verify.verified)
        return { VerifyFailureWords(row.verify.failure, Lang::Zh), "-", "-" };
    return { std::to_string(row.verify.verifyMs), AnonymityWords(row.verify.anonymity, Lang::Zh),
        common::GbkToUtf8(tester::ExitCell(row)) };
}

} // namespace cli
