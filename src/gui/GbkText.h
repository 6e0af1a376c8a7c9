// The core's GBK texts on the screen, and typed text back to GBK.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace gui {

// GBK bytes as a QString; bytes that are not GBK show as U+FFFD.
QString FromGbk(std::string_view gbk);

// A typed text as GBK bytes, or nothing when it holds a character GBK lacks.
std::optional<std::string> ToGbk(const QString& text);

} // namespace gui
