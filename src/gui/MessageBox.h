// The program's message boxes: one OK button, a text and a title. Tests record them instead.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace gui {

class MessageBox
{
public:
    // Shows a box with one OK button, modal over parent (or every window without one), and
    // returns at once: no event loop runs in here. The box goes when it is dismissed.
    static void information(QWidget* parent, const QString& title, const QString& text);
    // The same with the warning icon, for a command that failed.
    static void warning(QWidget* parent, const QString& title, const QString& text);
    // A warning titled with the program's name, for an error raised by a command.
    static void error(QWidget* parent, const QString& text);

    // Test hook, GUI thread only: while set, boxes are not shown; the handler gets (title, text) instead.
    using Handler = std::function<void(const QString& title, const QString& text)>;
    static void setHandler(Handler handler);
};

} // namespace gui
