// The paint box of the status strip where the news line scrolls. It draws what it is given.
#pragma once

#include <QString>
#include <QWidget>

class TickerBox : public QWidget
{
    Q_OBJECT

public:
    explicit TickerBox(QWidget* parent = nullptr);

    // The text and the x of its left edge; the box repaints with its background first.
    void setTicker(const QString& text, int x);

    const QString& text() const { return m_text; }
    int textX() const { return m_x; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_x = 0;
};
