// The tool windows' push buttons.
#pragma once

#include <QPushButton>
#include <QRect>
#include <QString>

namespace gui {

// A button named name at geometry, with the hand cursor. It never becomes the dialog's default:
// Enter belongs to the input field, whose handler runs the command exactly once.
QPushButton* MakeDialogButton(QWidget* parent, const char* name, const QString& text, const QRect& geometry);

} // namespace gui
