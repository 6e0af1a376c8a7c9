#include "gui/ProxyListView.h"

#include <QKeyEvent>
#include <QMouseEvent>

ProxyListView::ProxyListView(QWidget* parent)
    : QTableView(parent)
{
}

int ProxyListView::rowCount() const
{
    return model() ? model()->rowCount() : 0;
}

QString ProxyListView::cellText(int row, int column) const
{
    return model() ? model()->index(row, column).data().toString() : QString();
}

int ProxyListView::selectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ProxyListView::mousePressEvent(QMouseEvent* event)
{
    QTableView::mousePressEvent(event);
    emit mousePressed(event->button(), event->position().toPoint());
}

void ProxyListView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        emit copyRequested();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
