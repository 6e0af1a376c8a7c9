#include "gui/ProgramToolWindows.h"

#include "gui/dialogs/AboutBox.h"
#include "gui/dialogs/AddrSearch.h"
#include "gui/dialogs/Ping.h"
#include "gui/dialogs/PlaceSearch.h"

namespace gui {

namespace {

template <typename Window>
std::function<void(QWidget*)> opener()
{
    // Modal without a loop of its own, so that the main window's close can still end the program
    // while one is open; the main window is the parent so that it opens centred on it, and closes
    // it when it goes itself.
    return [](QWidget* mainWindow) {
        auto* window = new Window(mainWindow);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowModality(Qt::ApplicationModal);
        window->show();
    };
}

} // namespace

ToolWindows ProgramToolWindows()
{
    ToolWindows tools;
    tools.about = opener<TAboutFrom>();
    tools.ping = opener<TPingForm>();
    tools.addrSearch = opener<TAddrSearchForm>();
    tools.placeSearch = opener<TPlaceForm>();
    return tools;
}

} // namespace gui
