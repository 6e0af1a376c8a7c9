// The program's message boxes: one OK button, a text and a title. Tests record them instead.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace gui {

class MessageBox
{
public:
    // Shows a modal box with one OK button and returns once it is dismissed.
    static void information(QWidget* parent, const QString& title, const QString& text);
    // Shows an error raised by a command, as the program's last-resort report.
    static void error(QWidget* parent, const QString& text);

    // Test hook: while set, boxes are not shown; the handler gets (title, text) instead.
    using Handler = std::function<void(const QString& title, const QString& text)>;
    static void setHandler(Handler handler);
};

} // namespace gui
