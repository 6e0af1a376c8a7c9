// The program's application object: an exception that escapes an event handler is shown in a
// message box and the event loop goes on.
#pragma once

#include <QApplication>

class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the exception in flight (call from a catch block) with gui::MessageBox::error.
    static void reportCurrentException();
};
