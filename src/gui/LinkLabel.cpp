#include "gui/LinkLabel.h"

#include <QColor>
#include <QPalette>

namespace gui {

QLabel* MakeLinkLabel(QWidget* parent, const char* name, const QString& text, const QString& hint, QFont font)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
    label->setPalette(palette);
    label->setCursor(Qt::PointingHandCursor);
    label->setToolTip(hint);
    return label;
}

} // namespace gui
