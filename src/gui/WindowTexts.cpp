#include "gui/WindowTexts.h"

#include "common/File.h"
#include "platform/Pinger.h"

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

} // namespace gui
