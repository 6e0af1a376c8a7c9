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
        Application::exec();
    } catch (...) {
        Application::reportCurrentException();
    }
    return 0;
}
