// NotchPlace: the notch test, the place on a notched and a plain screen, and the pill's rectangle.
#include "VornaCore/notch/NotchPlace.h"

#include <gtest/gtest.h>

#include <optional>

namespace vorna {
namespace {

// Rectangles count upward from the bottom: the side areas start at 950 and are 32 high, so they
// end at 982, the screen's top edge.
const Rect notchScreen{0, 0, 1512, 982};
const Rect notchVisible{0, 0, 1512, 949};
const Rect notchLeftArea{0, 950, 662, 32};
const Rect notchRightArea{850, 950, 662, 32};

TEST(NotchPlace, ANotchNeedsAnInsetAndTwoApartAreas) {
    // The place without a notch: centred at 1512 / 2 = 756, its top at 945, which is 4 under the
    // visible area's top of 949.
    const NotchPlace plain{std::nullopt, 756, 945, NotchPlace::pillHeight};
    struct Case {
        const char* what;
        double safeTop;
        std::optional<Rect> left;
        std::optional<Rect> right;
    };
    const Case cases[] = {
        {"no inset", 0, notchLeftArea, notchRightArea},
        {"left area only", 32, notchLeftArea, std::nullopt},
        {"right area only", 32, std::nullopt, notchRightArea},
        {"areas touching", 32, notchLeftArea, Rect{662, 950, 850, 32}},
        {"areas overlapping", 32, notchLeftArea, Rect{600, 950, 912, 32}},
        {"no areas", 32, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NotchPlace::on(notchScreen, notchVisible, c.safeTop, c.left, c.right), plain) << c.what;
    }
}

TEST(NotchPlace, ANotchedScreenHangsThePillFromTheTop) {
    const auto place = NotchPlace::on(notchScreen, notchVisible, 32, notchLeftArea, notchRightArea);
    ASSERT_TRUE(place.notch);
    // The notch is the gap between the areas: from 0 + 662 to 850, so 188 wide.
    EXPECT_EQ(*place.notch, (Rect{662, 950, 188, 32}));
    EXPECT_EQ(place.centre, 756);
    // The top is the screen's own 982 here, not one taken from the visible area.
    EXPECT_EQ(place.top, 982);
    EXPECT_EQ(place.height, 32);
}

TEST(NotchPlace, FrameRoundsHalvesAwayFromZeroAndHangsFromTheTop) {
    const NotchPlace place{std::nullopt, 756, 945, NotchPlace::pillHeight};
    // 756 - 201 / 2 = 655.5 becomes 656, and 945 - 30 = 915.
    EXPECT_EQ(place.frame({201, 30}), (Rect{656, 915, 201, 30}));
    EXPECT_EQ(place.frame({200, 26}), (Rect{656, 919, 200, 26}));
    // -100.5 goes to -101, where rounding halves up would give -100; y keeps its fraction, 10 -
    // 0.5 = 9.5.
    const NotchPlace left{std::nullopt, -100.5, 10, NotchPlace::pillHeight};
    EXPECT_EQ(left.frame({0, 0.5}).x, -101);
    EXPECT_EQ(left.frame({0, 0.5}).y, 9.5);
}

}  // namespace
}  // namespace vorna
