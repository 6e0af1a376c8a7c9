#include "gui/WindowTexts.h"

#include "common/File.h"
#include "gui/GbkText.h"
#include "platform/Pinger.h"
#include "proxy/Listener.h"
#include "tester/ListText.h"

namespace gui {

QString VerifyTitle()
{
    return QStringLiteral("验证代理");
}

QString JudgeFailureText(const verify::JudgeFailure& failure)
{
    using verify::JudgeTrouble;
    QString text;
    switch (failure.trouble) {
    case JudgeTrouble::NoFetcher:
        // Nothing about the judge: this system cannot check any proxy.
        return QStringLiteral("不能验证代理: 本机不能通过代理取网页。");
    case JudgeTrouble::NoJudgeUrl:
        text = QStringLiteral("验证服务器不可用: 没有验证服务器的网址。");
        break;
    case JudgeTrouble::Busy:
        text = QStringLiteral("验证服务器不可用: 上一次验证还没有结束。");
        break;
    case JudgeTrouble::TooSlow:
        text = QStringLiteral("验证服务器不可用: 验证服务器在%1秒内没有回答。")
                   .arg(QString::number(static_cast<double>(failure.limitMs) / 1000.0, 'g', 3));
        break;
    case JudgeTrouble::NoAnswer:
        text = QStringLiteral("验证服务器不可用: 验证服务器没有回答。");
        break;
    case JudgeTrouble::NotAJudge:
        text = QStringLiteral("验证服务器不可用: 这个网址不是验证服务器。");
        break;
    case JudgeTrouble::BadSignature:
        text = QStringLiteral("验证服务器不可用: 验证服务器的回答被改动过, 或者它的密钥不对。");
        break;
    case JudgeTrouble::BadKey:
        text = QStringLiteral("验证服务器不可用: 网站给的验证服务器密钥坏了。");
        break;
    case JudgeTrouble::NoSocket:
        text = QStringLiteral("不能验证代理: 系统没有可用的套接字。");
        break;
    case JudgeTrouble::NoNonce:
        text = QStringLiteral("不能验证代理: 系统没有给出随机数。");
        break;
    case JudgeTrouble::Cancelled:
        text = QStringLiteral("验证已取消。");
        break;
    }
    if (!failure.judgeUrl.empty())
        text += QLatin1Char('\n') + QString::fromStdString(failure.judgeUrl);
    return text;
}

QString SettingsFileErrorText(const QString& path, const common::Error& error)
{
    QString why;
    switch (static_cast<common::FileTrouble>(error.kind)) {
    case common::FileTrouble::Denied:
        why = QStringLiteral("没有写入的权限。");
        break;
    case common::FileTrouble::NoSpace:
        why = QStringLiteral("磁盘已满。");
        break;
    case common::FileTrouble::NoDirectory:
        why = QStringLiteral("文件所在的目录不存在。");
        break;
    case common::FileTrouble::ReadOnly:
        why = QStringLiteral("磁盘是只读的。");
        break;
    case common::FileTrouble::IsDirectory:
        why = QStringLiteral("那里是一个目录。");
        break;
    case common::FileTrouble::Other:
        why = QStringLiteral("系统拒绝了写入。");
        break;
    }
    return QStringLiteral("不能写入设置文件 %1: %2").arg(path, why);
}

QString PingErrorText(const common::Error& error)
{
    switch (static_cast<platform::PingTrouble>(error.kind)) {
    case platform::PingTrouble::NoSocket:
        return QStringLiteral("不能打开ICMP套接字: 本程序没有发送Ping的权限。");
    case platform::PingTrouble::SendFailed:
        return QStringLiteral("不能发送Ping: 网络不通或被拒绝。");
    case platform::PingTrouble::ReceiveFailed:
        return QStringLiteral("不能接收Ping的回答: 网络出错。");
    case platform::PingTrouble::None:
        break;
    }
    return QStringLiteral("Ping出错。");
}

QString LocalProxyErrorText(const common::Error& error)
{
    QString why;
    switch (static_cast<proxy::ListenTrouble>(error.kind)) {
    case proxy::ListenTrouble::InUse:
        why = QStringLiteral("端口已被别的程序占用。");
        break;
    case proxy::ListenTrouble::Denied:
        why = QStringLiteral("系统不允许本程序使用这个端口。");
        break;
    case proxy::ListenTrouble::NoAddress:
        why = QStringLiteral("本机没有这个地址。");
        break;
    case proxy::ListenTrouble::NeedsAuth:
        why = QStringLiteral("不在本机地址上监听时需要用户名和密码。");
        break;
    case proxy::ListenTrouble::Other:
    default:
        why = QStringLiteral("系统拒绝了监听。");
        break;
    }
    return QStringLiteral("本地代理不能启动: ") + why;
}

QString RegionSearchErrorText()
{
    return QStringLiteral("内存不足, 不能查找。");
}

QString StageText(tester::ReadStage stage)
{
    switch (stage) {
    case tester::ReadStage::ConnectTests:
        return QStringLiteral("正在测试数据...");
    case tester::ReadStage::AskingJudge:
        return QStringLiteral("正在连接验证服务器...");
    case tester::ReadStage::Verifying:
        return QStringLiteral("正在验证代理...");
    }
    return {};
}

QString VerifyCountsText(std::int32_t kept, std::int32_t checked, bool unsignedJudge)
{
    QString text = QStringLiteral("已验证 %1 个 / 已检查 %2 个").arg(kept).arg(checked);
    if (unsignedJudge)
        text += QStringLiteral(" (回答未签名)");
    return text;
}

QString NoticeText(tester::ReadNotice notice)
{
    switch (notice) {
    case tester::ReadNotice::UnsignedJudge:
        return QStringLiteral("验证服务器的回答未签名, 只核对随机数");
    }
    return {};
}

QString PrivateLeftOutText(std::int32_t count)
{
    return QStringLiteral("已略去 %1 个内网或保留地址的代理").arg(count);
}

QString NothingToDrawText(const QString& leftOut)
{
    return leftOut + QStringLiteral(", 没有可测试的代理");
}

QString NoneVerifiedText()
{
    return QStringLiteral("没有代理通过验证, 原因见\"未通过的代理\"。");
}

QString ReadFailedText()
{
    return QStringLiteral("读取数据失败!");
}

QString VerifyFailureText(verify::VerifyFailure failure)
{
    using verify::VerifyFailure;
    switch (failure) {
    case VerifyFailure::None:
        return {};
    case VerifyFailure::NoAnswer:
        return QStringLiteral("无应答");
    case VerifyFailure::Refused:
        return QStringLiteral("代理拒绝");
    case VerifyFailure::NeedsPassword:
        return QStringLiteral("需要密码");
    case VerifyFailure::WrongPassword:
        return QStringLiteral("密码错误");
    case VerifyFailure::HostUnreachable:
        return QStringLiteral("主机不可达");
    case VerifyFailure::NotAProxy:
        return QStringLiteral("不是代理");
    case VerifyFailure::TimedOut:
        return QStringLiteral("超时");
    case VerifyFailure::Cancelled:
        return QStringLiteral("已取消");
    case VerifyFailure::AnswerAltered:
        return QStringLiteral("应答被篡改");
    case VerifyFailure::TargetStatus:
        return QStringLiteral("目标拒绝");
    case VerifyFailure::TextNotFound:
        return QStringLiteral("文字未找到");
    case VerifyFailure::CannotReachJudge:
        return QStringLiteral("无法到达验证");
    case VerifyFailure::DoesNotTunnel:
        return QStringLiteral("不支持隧道");
    case VerifyFailure::ConnectionRefused:
        return QStringLiteral("拒绝连接");
    case VerifyFailure::NoSocket:
        return QStringLiteral("无套接字");
    }
    return {};
}

QString AnonymityText(verify::Anonymity anonymity)
{
    switch (anonymity) {
    case verify::Anonymity::Transparent:
        return QStringLiteral("透明");
    case verify::Anonymity::Anonymous:
        return QStringLiteral("匿名");
    case verify::Anonymity::Elite:
        return QStringLiteral("高匿");
    case verify::Anonymity::Unknown:
        return QStringLiteral("未知");
    }
    return {};
}

QString VerifyColumnCaption(int column)
{
    switch (column) {
    case 6:
        return QStringLiteral("验证");
    case 7:
        return QStringLiteral("匿名度");
    case 8:
        return QStringLiteral("出口地址");
    default:
        return {};
    }
}

std::array<QString, 3> VerifyCells(const tester::CheckedRow& row)
{
    const QString none = QStringLiteral("-");
    if (!row.verify.verified)
        return { VerifyFailureText(row.verify.failure), none, none };
    return { QString::number(row.verify.verifyMs), AnonymityText(row.verify.anonymity),
        FromGbk(tester::ExitCell(row)) };
}

} // namespace gui
