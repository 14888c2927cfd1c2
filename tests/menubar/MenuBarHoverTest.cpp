// MenuBarHover: where the hover zone starts and which pointer positions count.
#include "VornaCore/menubar/MenuBarHover.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

TEST(MenuBarHover, StartFollowsTheNotchOrTheToggle) {
    const Rect wide{0, 0, 1728, 1117};
    const Rect toggle{1428, 0, 20, 24};  // its left edge 300 points from its screen's right edge
    EXPECT_EQ(MenuBarHover::start(wide, 100, toggle, wide), 100);  // the notch wins, even left of the middle
    EXPECT_EQ(MenuBarHover::start(wide, std::nullopt, toggle, wide), 1404);
    EXPECT_EQ(MenuBarHover::start(Rect{0, 0, 400, 300}, std::nullopt, toggle, wide), 200);
    EXPECT_EQ(MenuBarHover::start(wide, std::nullopt, std::nullopt, wide), 864);
    EXPECT_EQ(MenuBarHover::start(wide, std::nullopt, toggle, std::nullopt), 864);
    // Another screen to the right: measured from its own right edge.
    EXPECT_EQ(MenuBarHover::start(Rect{1728, 0, 1920, 1080}, std::nullopt, toggle, wide), 3648 - 324);
}

TEST(MenuBarHover, CountsOverFreeSpaceAndTheToggleOnly) {
    const ClosedRange<double> occupied{1300, 1500};
    const Rect toggle{1400, 0, 20, 24};
    EXPECT_TRUE(MenuBarHover::counts(1200, 1200, occupied, toggle));
    EXPECT_FALSE(MenuBarHover::counts(1199.5, 1200, occupied, toggle));
    EXPECT_FALSE(MenuBarHover::counts(1300, 1200, occupied, toggle));
    EXPECT_FALSE(MenuBarHover::counts(1500, 1200, occupied, toggle));
    EXPECT_TRUE(MenuBarHover::counts(1500.5, 1200, occupied, toggle));
    EXPECT_TRUE(MenuBarHover::counts(1420, 1200, occupied, toggle));
    EXPECT_TRUE(MenuBarHover::counts(1400, 1200, occupied, toggle));
    EXPECT_FALSE(MenuBarHover::counts(1420, 1200, occupied, std::nullopt));
    EXPECT_TRUE(MenuBarHover::counts(1420, 1200, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace vorna
