#include "gui/ProxyListView.h"

#include <QMouseEvent>

ProxyListView::ProxyListView(QWidget* parent)
    : QTableWidget(parent)
{
}

void ProxyListView::mousePressEvent(QMouseEvent* event)
{
    QTableWidget::mousePressEvent(event);
    emit mousePressed(event->button(), event->position().toPoint());
}
