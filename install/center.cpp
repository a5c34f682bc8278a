/* install/center.cpp: where the progress window goes. */
#include "install/install.h"

WindowPlacement CenterPlacement(int desktopRight, int desktopBottom, int width, int height)
{
    /* C++ division truncates toward zero: a window 61 pixels wider than the desktop
     * lands at -30, not -31. */
    WindowPlacement placement;
    placement.x = (desktopRight - width) / 2;
    placement.y = (desktopBottom - height) / 2;
    return placement;
}
