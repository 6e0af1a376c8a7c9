// The proxy list: a read-only table that reports mouse presses after its own handling of them, so
// a right-click has already selected the row under the pointer when the window sees it.
#pragma once

#include <QTableWidget>

class ProxyListView : public QTableWidget
{
    Q_OBJECT

public:
    explicit ProxyListView(QWidget* parent = nullptr);

signals:
    // pos is in the viewport's coordinates.
    void mousePressed(Qt::MouseButton button, const QPoint& pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
