// WindowSwitcherOrder and DockLayout: first pick, steps and columns at any 64-bit input; the dock's edge test,
// the panel's place and the numbered apps.
#include "VornaCore/menubar/DockLayout.h"
#include "VornaCore/menubar/WindowSwitcherOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vorna {
namespace {

constexpr std::int64_t dockMost = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t dockLeast = std::numeric_limits<std::int64_t>::min();

TEST(WindowSwitcherOrder, FirstAndStep) {
    EXPECT_EQ(WindowSwitcherOrder::first(0, true), 0);
    EXPECT_EQ(WindowSwitcherOrder::first(1, true), 0);
    EXPECT_EQ(WindowSwitcherOrder::first(5, false), 1);
    EXPECT_EQ(WindowSwitcherOrder::first(5, true), 4);
    struct Case {
        std::int64_t index, by, count, expected;
    };
    const Case cases[] = {
        {0, -1, 5, 4},
        {4, 1, 5, 0},
        {2, 0, 0, 0},
        {2, 7, -3, 0},
        {3, -13, 5, 0},
        {dockMost, dockMost, dockMost, 0},
        {dockMost - 1, dockMost - 1, dockMost, dockMost - 2},
        {dockLeast, dockLeast, dockMost, dockMost - 2},  // −2^64 ≡ −2 modulo 2^63 − 1
        {dockLeast, -1, 7, 5},                          // −2^63 − 1 = −1317624576693539402 · 7 + 5
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowSwitcherOrder::step(c.index, c.by, c.count), c.expected) << c.index << " + " << c.by << " mod " << c.count;
    }
}

TEST(WindowSwitcherOrder, Columns) {
    struct Case {
        std::int64_t count, maximum, expected;
    };
    const Case cases[] = {
        {1, 8, 1},   {2, 8, 2},  {5, 8, 4},  {9, 8, 5},  {19, 8, 7}, {50, 8, 8}, {3, 8, 3},
        {5, 0, 1},   {5, -4, 1}, {0, 8, 1},  {-7, 8, 1}, {8, 8, 4},  {200, 100, 20},
        {std::int64_t{1} << 62, std::int64_t{1} << 62, 3037000500},  // the first square at least 2^63
        {dockMost, dockMost, 4294967296},                                       // 2^32 squared ≥ 2^64 − 2
        {std::int64_t{1} << 62, 3, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowSwitcherOrder::columns(c.count, c.maximum), c.expected) << c.count << " max " << c.maximum;
    }
}

TEST(DockLayout, IsNearCountsTheBound) {
    const Rect screen{0, 0, 1000, 800};
    EXPECT_TRUE(DockLayout::isNear({500, 790}, screen, DockLayout::Edge::bottom, 10));
    EXPECT_FALSE(DockLayout::isNear({500, 789.5}, screen, DockLayout::Edge::bottom, 10));
    EXPECT_TRUE(DockLayout::isNear({10, 400}, screen, DockLayout::Edge::left, 10));
    EXPECT_FALSE(DockLayout::isNear({10.5, 400}, screen, DockLayout::Edge::left, 10));
    EXPECT_TRUE(DockLayout::isNear({990, 400}, screen, DockLayout::Edge::right, 10));
    EXPECT_FALSE(DockLayout::isNear({989.5, 400}, screen, DockLayout::Edge::right, 10));
}

TEST(DockLayout, PanelOrigins) {
    const Rect area{0, 0, 1000, 800};
    const Size panel{200, 100};
    struct Case {
        const char* what;
        Rect item;
        Rect area;
        DockLayout::Edge edge;
        Point expected;
    };
    const Case cases[] = {
        {"above a bottom item", {450, 0, 100, 50}, area, DockLayout::Edge::bottom, {400, 58}},
        {"the leftmost bottom item", {0, 0, 50, 50}, area, DockLayout::Edge::bottom, {8, 58}},
        {"the rightmost bottom item", {950, 0, 50, 50}, area, DockLayout::Edge::bottom, {792, 58}},
        {"beside a left item", {0, 375, 50, 50}, area, DockLayout::Edge::left, {58, 350}},
        {"beside a right item", {950, 375, 50, 50}, area, DockLayout::Edge::right, {742, 350}},
        {"a left item at the bottom", {0, 0, 50, 20}, area, DockLayout::Edge::left, {58, 0}},
        {"a left item at the top", {0, 780, 50, 20}, area, DockLayout::Edge::left, {58, 692}},
        // Too small an area: raising first, then lowering keeps the gaps at the right and the top.
        {"an area smaller than the panel", {40, 0, 20, 20}, {0, 0, 100, 50}, DockLayout::Edge::bottom, {-108, -58}},
    };
    for (const auto& c : cases) {
        const Point origin = DockLayout::panelOrigin(panel, c.item, c.area, c.edge, 8);
        EXPECT_EQ(origin, c.expected) << c.what << ": " << origin.x << "," << origin.y;
    }
}

TEST(DockLayout, NumbersTheFirstNineApps) {
    std::vector<std::string> elements;
    for (int app = 1; app <= 12; ++app) {
        elements.push_back("app" + std::to_string(app));
        elements.push_back("separator");
    }
    const auto numbered = DockLayout::numbered(elements, [](const std::string& e) { return e.rfind("app", 0) == 0; });
    ASSERT_EQ(numbered.size(), 9u);
    for (std::size_t i = 0; i < numbered.size(); ++i) {
        EXPECT_EQ(numbered[i].number, static_cast<int>(i) + 1);
        EXPECT_EQ(numbered[i].item, "app" + std::to_string(i + 1));
    }
    EXPECT_TRUE(DockLayout::numbered(std::vector<int>{1, 2}, [](int) { return false; }).empty());
}

TEST(DockLayout, EdgeNames) {
    EXPECT_EQ(DockLayout::edgeName(DockLayout::Edge::left), "left");
    EXPECT_EQ(DockLayout::edgeNamed("right"), DockLayout::Edge::right);
    EXPECT_FALSE(DockLayout::edgeNamed("top"));
}

}  // namespace
}  // namespace vorna
