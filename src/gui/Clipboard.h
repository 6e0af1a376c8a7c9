// One plain text on the system clipboard.
#pragma once

#include <QString>

namespace gui {

class Clipboard
{
public:
    // Replaces the clipboard's content with text; nothing is reported when it cannot.
    static void setText(const QString& text);
    static QString text();
};

} // namespace gui
