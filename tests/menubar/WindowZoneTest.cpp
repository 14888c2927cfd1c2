// WindowZone: zone rectangles in an area, rounded halves away from zero, and snapping near the screen's edges.
#include "VornaCore/menubar/WindowZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorna {
namespace {

using WindowZone::Zone;

TEST(WindowZone, Rectangles) {
    const Rect thousand{0, 0, 1000, 800};
    const Size small{400, 300};
    struct Case {
        Zone zone;
        Rect area;
        Size current;
        Rect expected;
    };
    // Position and size are rounded separately, so neighbours need not meet exactly. The center
    // third ends at 333 + 333 = 666 while the right one starts at 667. For a height of 957 the
    // half is 478.5, rounded to 479, and the lower half starts at 25 + 478.5 = 503.5, rounded to
    // 504, so it ends one point below the area. Zone::center keeps the current size but cuts each
    // side to the area on its own: 3000 by 100 becomes 1000 by 100.
    const Case cases[] = {
        {Zone::leftThird, thousand, small, {0, 0, 333, 800}},
        {Zone::centerThird, thousand, small, {333, 0, 333, 800}},
        {Zone::rightThird, thousand, small, {667, 0, 333, 800}},
        {Zone::leftTwoThirds, thousand, small, {0, 0, 667, 800}},
        {Zone::rightTwoThirds, thousand, small, {333, 0, 667, 800}},
        {Zone::topHalf, {0, 25, 1512, 957}, small, {0, 25, 1512, 479}},
        {Zone::bottomHalf, {0, 25, 1512, 957}, small, {0, 504, 1512, 479}},
        {Zone::leftHalf, {-1001, 0, 1001, 800}, small, {-1001, 0, 501, 800}},
        {Zone::rightHalf, {-1001, 0, 1001, 800}, small, {-501, 0, 501, 800}},  // −1001 + 500.5 = −500.5 → −501
        {Zone::bottomRight, thousand, small, {500, 400, 500, 400}},
        {Zone::maximize, thousand, small, thousand},
        {Zone::almostMaximize, thousand, small, {50, 40, 900, 720}},
        {Zone::center, thousand, small, {300, 250, 400, 300}},
        {Zone::center, thousand, {3000, 2000}, thousand},
        {Zone::center, thousand, {3000, 100}, {0, 350, 1000, 100}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowZone::frame(c.zone, c.area, c.current), c.expected) << WindowZone::name(c.zone);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN passes through to the result. It equals nothing, itself included, so this case cannot
    // sit in the table above.
    EXPECT_TRUE(std::isnan(WindowZone::frame(Zone::leftHalf, Rect{nan, 0, 1000, 800}, small).x));
}

TEST(WindowZone, Snapping) {
    const Rect screen{0, 0, 1000, 800};
    struct Case {
        Point pointer;
        std::optional<Zone> expected;
    };
    // With a margin of 10 and a corner reach of 100, the right band starts at 1000 − 10 − 1 = 989
    // and the bottom one at 800 − 10 − 1 = 789. Corners win over the plain edges, so (0, 0) is
    // topLeft and neither leftHalf nor maximize. The bottom edge has no zone of its own between
    // its corners.
    const Case cases[] = {
        {{-2, 400}, std::nullopt},           // 2 points outside
        {{500, -2}, std::nullopt},
        {{-1, 400}, Zone::leftHalf},          // 1 point left still counts
        {{500, -1}, Zone::maximize},          // 1 point above still counts
        {{1001, 400}, std::nullopt},          // the grown right and bottom edges are outside
        {{500, 801}, std::nullopt},
        {{500, 0}, Zone::maximize},
        {{500, 799}, std::nullopt},          // the bottom edge away from its corners
        {{0, 400}, Zone::leftHalf},
        {{0, 0}, Zone::topLeft},
        {{0, 799}, Zone::bottomLeft},
        {{999, 0}, Zone::topRight},
        {{999, 799}, Zone::bottomRight},
        {{989, 400}, Zone::rightHalf},        // the right band starts at maxX − margin − 1
        {{988.5, 400}, std::nullopt},
        {{10, 400}, Zone::leftHalf},          // the left band has no extra point
        {{10.5, 400}, std::nullopt},
        {{100, 5}, Zone::topLeft},            // top band, within the corner's reach
        {{900, 5}, Zone::topRight},
        {{100, 789}, Zone::bottomLeft},
        {{900, 789}, Zone::bottomRight},
        {{500, 400}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowZone::snapZone(c.pointer, screen, 10, 100), c.expected) << c.pointer.x << "," << c.pointer.y;
    }
}

TEST(WindowZone, NamesAreTheCaseNames) {
    // Fatal, since front() and back() below must not be called on an empty list. A new zone has to
    // raise this count.
    ASSERT_EQ(WindowZone::allCases.size(), 16u);
    EXPECT_EQ(WindowZone::allCases.front(), Zone::leftHalf);
    EXPECT_EQ(WindowZone::allCases.back(), Zone::center);
    // Each name must lead back to its own zone, which also rules out two zones sharing a name.
    for (const Zone zone : WindowZone::allCases) EXPECT_EQ(WindowZone::named(WindowZone::name(zone)), zone);
    EXPECT_EQ(WindowZone::name(Zone::almostMaximize), "almostMaximize");
    EXPECT_FALSE(WindowZone::named("LeftHalf"));
}

}  // namespace
}  // namespace vorna
