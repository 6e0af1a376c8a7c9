// The windows' fonts. They were laid out for a Chinese system font; where it is missing, a CJK
// font of this machine takes its place so that Chinese text renders and fits.
#pragma once

#include <QFont>

namespace gui {

// The windows' proportional font at a character height of pixelSize.
QFont WindowFont(int pixelSize);

// A fixed-width font whose Latin letters are all one width and CJK characters two, so that
// columns padded with spaces line up.
QFont FixedWindowFont(int pixelSize);

} // namespace gui
