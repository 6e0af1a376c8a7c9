// The window's words for what the core and the platform report as codes: one table, in Chinese,
// for every box the program shows about a failure. The core's English messages never reach the
// screen.
#pragma once

#include <QString>

#include "common/Result.h"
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

} // namespace gui
