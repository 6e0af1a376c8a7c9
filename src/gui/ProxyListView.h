// The proxy list: a read-only table view that reports mouse presses after its own handling of them,
// so a right-click has already selected the row under the pointer when the window sees it.
#pragma once

#include <QTableView>

class ProxyListView : public QTableView
{
    Q_OBJECT

public:
    explicit ProxyListView(QWidget* parent = nullptr);

    int rowCount() const;
    // The display text of a cell, 0-based; empty outside the rows.
    QString cellText(int row, int column) const;
    // The first selected row, or -1.
    int selectedRow() const;

signals:
    // pos is in the viewport's coordinates.
    void mousePressed(Qt::MouseButton button, const QPoint& pos);
    // The copy key (Ctrl+C), which the view would otherwise answer with the current cell alone.
    void copyRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
