#include "gui/TickerBox.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int kTextTop = 2;

} // namespace

TickerBox::TickerBox(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TickerBox::setTicker(const QString& text, int x)
{
    m_text = text;
    m_x = x;
    update();
}

void TickerBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The strip's own colour, so the box does not show as a block of its own.
    const QColor background
        = parentWidget() ? parentWidget()->palette().color(QPalette::Window) : palette().color(QPalette::Window);
    painter.fillRect(rect(), background);
    if (m_text.isEmpty())
        return;
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(m_x, kTextTop + QFontMetrics(font()).ascent(), m_text);
}
