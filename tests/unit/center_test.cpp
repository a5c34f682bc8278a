// Placement of the progress window: signed division that truncates toward zero.
#include <gtest/gtest.h>

#include "install/install.h"

// Each row's expected corner is half the difference between desktop and window on that axis: 1024
// - 300 leaves 724, so x is 362.
TEST(CenterPlacement, Table)
{
    // A window larger than the desktop keeps its negative corner, with no clamping to 0: 768 - 771
    // is -3, so y is -1, where an arithmetic right shift would give -2.
    struct Case {
        int desktopRight, desktopBottom, width, height;
        int x, y;
    } cases[] = {
        {1024, 768, 300, 120, 362, 324},
        {1024, 768, 301, 121, 361, 323},
        {1024, 768, 1024 + 61, 120, -30, 324},   // -61 / 2 is -30, not -31
        {1024, 768, 300, 768 + 3, 362, -1},
        {1024, 768, 1024, 768, 0, 0},
        {640, 480, 0, 0, 320, 240},
    };
    for (const Case &c : cases) {
        WindowPlacement placement = CenterPlacement(c.desktopRight, c.desktopBottom, c.width, c.height);
        EXPECT_EQ(placement.x, c.x) << c.width << " x " << c.height << " on " << c.desktopRight << " x " << c.desktopBottom;
        EXPECT_EQ(placement.y, c.y) << c.width << " x " << c.height << " on " << c.desktopRight << " x " << c.desktopBottom;
    }
}
