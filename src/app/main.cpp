// norvane: the desktop program.
#include "gui/Application.h"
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
        // The tool windows are wired in here; an empty opener opens nothing.
        ToolWindows tools;
        TMain window(std::move(tools));
        window.show();
        Application::exec();
    } catch (...) {
        Application::reportCurrentException();
    }
    return 0;
}
