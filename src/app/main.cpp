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
    if (!instance.acquireOrTell())
        return 0;

    try {
        TMain window(gui::ProgramToolWindows());
        window.show();
        // A close during the start-up download completes within show(), before there is an event
        // loop for it to end: the loop would then wait for a window that is gone.
        if (window.isVisible())
            Application::exec();
    } catch (...) {
        Application::reportCurrentException();
    }
    return 0;
}
