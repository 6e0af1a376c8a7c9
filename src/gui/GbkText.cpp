#include "gui/GbkText.h"

#include "common/Text.h"

namespace gui {

QString FromGbk(std::string_view gbk)
{
    const std::string utf8 = common::GbkToUtf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<std::string> ToGbk(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return common::Utf8ToGbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace gui
