// PanelPlacement: anchors and frames under and above tray icons and in screen corners, room and list limits, refits.
#include "Velmo_Day/DayPanel/PanelPlacement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using PanelPlacement::Refit;
using PanelPlacement::Screen;

/// A 1920 by 1080 screen with a 28-point bar at the top, and to its right a 1280 by 1024 screen with a
/// 40-point bar at the bottom.
const std::vector<Screen> twoScreenDesk = {
    {QRectF(0, 0, 1920, 1080), QRectF(0, 28, 1920, 1052)},
    {QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 984)},
};
const QPointF onFirst(500, 500);
const QPointF onSecond(2500, 500);

std::string show(const QRectF& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
           std::to_string(rect.height());
}

TEST(PanelPlacementTest, FramesUnderAboveAndWithoutTheIcon) {
    struct Case {
        const char* name;
        std::optional<QRectF> icon;
        std::vector<Screen> screens;
        QPointF cursor;
        bool rightToLeft;
        QSizeF size;
        QRectF frame;
        bool upward;
    };
    const Case cases[] = {
        // Centred, 4 under the icon's bottom.
        {"icon mid top bar", QRectF(900, 2, 24, 24), twoScreenDesk, onSecond, false, {320, 600}, {752, 30, 320, 600}, false},
        // Centring would cross the right side: 8 inside it instead.
        {"icon top right", QRectF(1880, 2, 24, 24), twoScreenDesk, onFirst, false, {320, 600}, {1592, 30, 320, 600}, false},
        {"icon top left", QRectF(10, 2, 24, 24), twoScreenDesk, onFirst, true, {320, 600}, {8, 30, 320, 600}, false},
        // Lower half of its screen: the bottom edge 4 above the icon's top.
        {"icon at the bottom", QRectF(3000, 990, 24, 24), twoScreenDesk, onFirst, false, {320, 600}, {2852, 386, 320, 600},
         true},
        // No icon: the top corner of the screen under the cursor, 8 in and 4 down.
        {"no icon", std::nullopt, twoScreenDesk, onSecond, false, {320, 600}, {2872, 4, 320, 600}, false},
        {"no icon, right to left", std::nullopt, twoScreenDesk, onFirst, true, {320, 600}, {8, 32, 320, 600}, false},
        {"icon too narrow", QRectF(900, 2, 3, 24), twoScreenDesk, onSecond, false, {320, 600}, {2872, 4, 320, 600}, false},
        {"icon off every screen", QRectF(5000, 2, 24, 24), twoScreenDesk, onSecond, false, {320, 600}, {2872, 4, 320, 600},
         false},
        // The cursor on no screen: the primary, listed first.
        {"cursor off every screen", std::nullopt, twoScreenDesk, {-50, -50}, false, {320, 600}, {1592, 32, 320, 600}, false},
        // Wider than the area allows: the right-hand bound wins.
        {"too wide", std::nullopt, twoScreenDesk, onFirst, false, {2000, 600}, {-88, 32, 2000, 600}, false},
        // Taller than the room: back toward the icon until the far margin holds, never past the area's near side.
        {"tall under the icon", QRectF(900, 2, 24, 24), twoScreenDesk, onFirst, false, {320, 1060}, {752, 28, 320, 1060},
         false},
        {"tall in the corner", std::nullopt, twoScreenDesk, onSecond, false, {320, 975}, {2872, 1, 320, 975}, false},
        {"tall above the icon", QRectF(3000, 990, 24, 24), twoScreenDesk, onFirst, false, {320, 980}, {2852, 4, 320, 980},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto anchor = PanelPlacement::anchor(c.icon, c.screens, c.cursor);
        const auto edge = PanelPlacement::edge(anchor, c.size, c.rightToLeft);
        EXPECT_EQ(anchor.upward, c.upward);
        EXPECT_EQ(edge.upward, c.upward);
        EXPECT_EQ(show(PanelPlacement::frame(edge, c.size, anchor.area)), show(c.frame));
    }
}

TEST(PanelPlacementTest, NewHeightKeepsTheEdgeNearestTheIcon) {
    const auto under = PanelPlacement::anchor(QRectF(900, 2, 24, 24), twoScreenDesk, onFirst);
    const auto top = PanelPlacement::edge(under, {320, 600}, false);
    EXPECT_EQ(show(PanelPlacement::frame(top, {320, 620}, under.area)), show({752, 30, 320, 620}));
    EXPECT_EQ(show(PanelPlacement::frame(top, {320, 580}, under.area)), show({752, 30, 320, 580}));

    const auto above = PanelPlacement::anchor(QRectF(3000, 990, 24, 24), twoScreenDesk, onFirst);
    const auto bottom = PanelPlacement::edge(above, {320, 600}, false);
    EXPECT_EQ(show(PanelPlacement::frame(bottom, {320, 620}, above.area)), show({2852, 366, 320, 620}));
    EXPECT_EQ(show(PanelPlacement::frame(bottom, {320, 580}, above.area)), show({2852, 406, 320, 580}));
}

TEST(PanelPlacementTest, RoomIsMeasuredFromTheKeptEdge) {
    const std::vector<Screen> short630 = {{QRectF(0, 0, 1280, 630), QRectF(0, 0, 1280, 630)}};
    struct Case {
        const char* name;
        std::optional<QRectF> icon;
        std::vector<Screen> screens;
        QPointF cursor;
        double room;
    };
    const Case cases[] = {
        {"under the icon", QRectF(900, 2, 24, 24), twoScreenDesk, onFirst, 1080 - 30 - 8 - 470},
        {"600 left under the icon", QRectF(600, 0, 24, 26), short630, onFirst, 122},
        // Upward from 4 above the icon to 8 under the top of the area.
        {"above the icon", QRectF(3000, 990, 24, 24), twoScreenDesk, onFirst, 986 - 0 - 8 - 470},
        {"corner", std::nullopt, twoScreenDesk, onSecond, 984 - 4 - 8 - 470},
        {"no screen", std::nullopt, {}, onFirst, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(PanelPlacement::room(PanelPlacement::anchor(c.icon, c.screens, c.cursor)), c.room);
    }
}

TEST(PanelPlacementTest, ListLimitsFollowTheRoom) {
    struct Case {
        double room;
        double list;
        double undated;
    };
    const Case cases[] = {
        {0, 130, 70},       {122, 130, 70},   {200, 130, 70},     {250, 180, 70},
        {300, 216, 84},     {400, 288, 112},  {459, 330, 128.52}, {460, 330, 128.8},
        {1000, 330, 128.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const auto limits = PanelPlacement::limits(c.room);
        EXPECT_NEAR(limits.list, c.list, 1e-9);
        EXPECT_NEAR(limits.undated, c.undated, 1e-9);
    }
}

TEST(PanelPlacementTest, RefitIgnoresHalfAPoint) {
    struct Case {
        QSizeF fitted;
        Refit refit;
    };
    const Case cases[] = {
        {{320, 600}, Refit::none},     {{320, 600.4}, Refit::none},    {{320, 599.5}, Refit::none},
        {{320, 600.6}, Refit::height}, {{320, 580}, Refit::height},    {{320.5, 600}, Refit::none},
        {{319.4, 600}, Refit::place},  {{240, 600}, Refit::place},     {{240, 700}, Refit::place},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fitted.width()) + "x" + std::to_string(c.fitted.height()));
        EXPECT_EQ(PanelPlacement::refit({320, 600}, c.fitted), c.refit);
    }
}

}  // namespace
