// The window's words for what the core and the platform report as codes: one table, in Chinese,
// for every box the program shows about a failure. The core's English messages never reach the
// screen.
#pragma once

#include <QString>

#include <array>

#include "common/Result.h"
#include "tester/CheckedRow.h"
#include "tester/ReadFrontEnd.h"
#include "verify/Verifier.h"

namespace gui {

// "验证代理", the title of every box about verification.
QString VerifyTitle();
// Why a verified read could not begin; the judge's URL on a line of its own when known.
QString JudgeFailureText(const verify::JudgeFailure& failure);
// The settings file at path could not be written (the error's kind a common::FileTrouble).
QString SettingsFileErrorText(const QString& path, const common::Error& error);
// An echo's error (its kind a platform::PingTrouble).
QString PingErrorText(const common::Error& error);

// The local proxy could not start (the error's kind a proxy::ListenTrouble).
QString LocalProxyErrorText(const common::Error& error);
// The region search could not run (the one way it fails: no memory for its lines).
QString RegionSearchErrorText();

// What the read note says in a verified read's stage: "正在连接验证服务器...", "正在验证代理...".
QString StageText(tester::ReadStage stage);
// The read note's line while proxies are verified: "已验证 N 个 / 已检查 M 个", with " (回答未签名)"
// when the judge's answers carry no signature that is checked.
QString VerifyCountsText(std::int32_t kept, std::int32_t checked, bool unsignedJudge);
// What a read says once beside its progress.
QString NoticeText(tester::ReadNotice notice);
// count proxies of a feed from elsewhere were left out of the draw for their addresses.
QString PrivateLeftOutText(std::int32_t count);
// The box after a read that had nothing left to test: leftOut (PrivateLeftOutText) and why the
// list is empty.
QString NothingToDrawText(const QString& leftOut);
// The box after a verified read in which no proxy passed.
QString NoneVerifiedText();
// A read that ended by an error of the program's own.
QString ReadFailedText();
// Why a proxy did not pass, in the verify column and the left-out list: "不是代理", "超时" ...;
// empty for None.
QString VerifyFailureText(verify::VerifyFailure failure);
// "透明", "匿名", "高匿", "未知".
QString AnonymityText(verify::Anonymity anonymity);
// Captions of the verify columns 6..8 ("验证", "匿名度", "出口地址"); empty for any other column.
QString VerifyColumnCaption(int column);
// Columns 6..8 of a verified row: verifyMs, the anonymity and the exit when it passed, else why
// it failed, "-" and "-".
std::array<QString, 3> VerifyCells(const tester::CheckedRow& row);

} // namespace gui
