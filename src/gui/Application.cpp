#include "gui/Application.h"

#include <exception>

#include "gui/MessageBox.h"

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportCurrentException();
    }
    return false;
}

void Application::reportCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        gui::MessageBox::error(nullptr, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // Not an exception object: shown with an empty message, as the last resort does.
        gui::MessageBox::error(nullptr, QString());
    }
}
