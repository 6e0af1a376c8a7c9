// The windows' fonts. They were laid out for a Chinese system font; where it is missing, a CJK
// font of this machine takes its place so that Chinese text renders and fits.
#pragma once

#include <QFont>

namespace gui {

// The windows' proportional font at a character height of pixelSize.
QFont WindowFont(int pixelSize);

// The windows' font where columns are padded with spaces: the laid-out font, whose Latin half is
// one width, else the fixed-pitch face of a CJK font of this machine, whose Latin letters are all
// one width and CJK characters two.
QFont FixedWindowFont(int pixelSize);

} // namespace gui
