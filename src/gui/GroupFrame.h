// A group box drawn with its title on the frame's top line, as the windows were laid out. Unlike
// QGroupBox it keeps the same content area with or without a title, so nothing inside moves when
// a title appears.
#pragma once

#include <QString>
#include <QWidget>

namespace gui {

class GroupFrame : public QWidget
{
    Q_OBJECT

public:
    explicit GroupFrame(const QString& title = {}, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);

    // The title line's height: the contents margin at the top, title or not.
    int titleHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateMargins();

    QString m_title;
};

} // namespace gui
