#include "gui/GroupFrame.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <qdrawutil.h>

namespace gui {

namespace {

constexpr int kTitleLeft = 8;
constexpr int kTitlePadding = 2;

} // namespace

GroupFrame::GroupFrame(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
{
    updateMargins();
}

void GroupFrame::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    update();
}

int GroupFrame::titleHeight() const
{
    return QFontMetrics(font()).height();
}

void GroupFrame::updateMargins()
{
    setContentsMargins(1, titleHeight(), 1, 1);
}

void GroupFrame::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateMargins();
    QWidget::changeEvent(event);
}

void GroupFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int lineY = titleHeight() / 2;
    // An etched line, dark over light, which every style draws alike.
    qDrawShadeRect(&painter, QRect(0, lineY, width(), height() - lineY), palette(), true, 1, 0);
    if (m_title.isEmpty())
        return;
    // The title interrupts the top line.
    const QRect text(kTitleLeft, 0, fontMetrics().horizontalAdvance(m_title) + 2 * kTitlePadding, titleHeight());
    painter.fillRect(text, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(text, Qt::AlignCenter, m_title);
}

} // namespace gui
