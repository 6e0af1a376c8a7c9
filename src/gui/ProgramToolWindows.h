// The program's own tool windows, for the main window's commands.
#pragma once

#include "gui/ProxyMain.h"

namespace gui {

// Openers of the About box, the ping, IP lookup and region search windows. Each command builds a
// fresh window centred on the main window, shows it modally and returns; the window deletes
// itself when it closes.
ToolWindows ProgramToolWindows();

} // namespace gui
