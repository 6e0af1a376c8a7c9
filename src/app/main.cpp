// norvane: the desktop program.
#include "gui/Application.h"
#include "gui/ProgramToolWindows.h"
#include "gui/ProxyMain.h"
#include "gui/SingleInstance.h"

int main(int argc, char** argv)
{
    Application app(argc, argv);
    Application::setApplicationName(QStringLiteral("Norvane 2005"));

    SingleInstance instance;
    if (!instance.acquireOrTell()) {
        // Until the box is dismissed: it is the only window.
        Application::exec();
        return 0;
    }

    try {
        TMain window(gui::ProgramToolWindows());
        // The close stops the worker and the tool windows; nothing else may keep the loop going.
        QObject::connect(&window, &TMain::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        window.show();
        Application::exec();
    } catch (...) {
        Application::reportCurrentException();
        Application::exec(); // until the report is dismissed
    }
    return 0;
}
