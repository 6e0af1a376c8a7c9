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
    // The main window is the parent only so that the window opens centred on it.
    return [](QWidget* mainWindow) {
        Window window(mainWindow);
        window.exec();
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
