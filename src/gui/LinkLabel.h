// The windows' link labels: navy, bold, a hand cursor and a hint; a click opens a page.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace gui {

// A label named name showing text in font made bold, styled as a link, with hint as its tooltip.
QLabel* MakeLinkLabel(QWidget* parent, const char* name, const QString& text, const QString& hint, QFont font);

} // namespace gui
