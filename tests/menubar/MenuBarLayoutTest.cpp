// MenuBarLayout: icon keys and names, the left limit, hiding width, sections, drop positions, moves and check.
#include "VornaCore/menubar/MenuBarLayout.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vorna {
namespace {

using MenuBarLayout::Fit;
using MenuBarLayout::Icon;
using MenuBarLayout::Section;

// The frame is 20 wide and 22 high, so an icon at x has its middle at x + 10 and its right edge at
// x + 20; the cases below count on both. Leaving bundleID out gives no value, which is not the
// same as passing an empty string.
Icon layoutIcon(std::string app, double x, std::int64_t ordinal = 0, std::optional<std::string> bundleID = {}) {
    return Icon{std::move(app), std::move(bundleID), 100, "", Rect{x, 0, 20, 22}, ordinal};
}

TEST(MenuBarLayout, KeysAndNames) {
    // The key is the bundle ID, or the app name when there is none, then "#" and the ordinal. An
    // empty bundle ID still counts as present, so the third key is "#2" and not "Clock#2".
    EXPECT_EQ(layoutIcon("Clock", 0, 2).key(), "Clock#2");
    EXPECT_EQ(layoutIcon("Clock", 0, 2, "org.gnome.clocks").key(), "org.gnome.clocks#2");
    EXPECT_EQ(layoutIcon("Clock", 0, 2, "").key(), "#2");
    Icon titled = layoutIcon("Clock", 0);
    EXPECT_EQ(titled.name(), "Clock");
    // A title equal to the app name adds nothing, just like the empty title before it. A title
    // that differs is joined on with a dash.
    titled.title = "Clock";
    EXPECT_EQ(titled.name(), "Clock");
    titled.title = "Alarms";
    EXPECT_EQ(titled.name(), "Clock \u2014 Alarms");
}

TEST(MenuBarLayout, IconsCompareFramesByTheirNormalisedForm) {
    Icon a = layoutIcon("Clock", 40);
    Icon b = a;
    // Starting at (60, 22) with a size of −20 by −22 covers x 40 to 60 and y 0 to 22, the same
    // area as a's frame. Equal icons must also hash alike, or the set below would keep both.
    b.frame = Rect{60, 22, -20, -22};
    EXPECT_EQ(b.frame.minX(), 40);
    EXPECT_EQ(b.frame.maxX(), 60);
    EXPECT_EQ(a, b);
    EXPECT_EQ(MenuBarLayout::IconHash{}(a), MenuBarLayout::IconHash{}(b));
    b.bundleID = "";
    EXPECT_NE(a, b);
    const std::unordered_set<Icon, MenuBarLayout::IconHash> set{a, layoutIcon("Clock", 40)};
    EXPECT_EQ(set.size(), 1u);
}

TEST(MenuBarLayout, LeftLimitAndHidingWidth) {
    // The limit is the larger of the two edges, a missing second edge is ignored, and the result
    // does not drop below 0.
    EXPECT_EQ(MenuBarLayout::leftLimit(500, std::nullopt), 500);
    EXPECT_EQ(MenuBarLayout::leftLimit(500, 820), 820);
    EXPECT_EQ(MenuBarLayout::leftLimit(900, 820), 900);
    EXPECT_EQ(MenuBarLayout::leftLimit(-5, std::nullopt), 0);
    // 1400 − 820 + 10 = 590 beats the minimum of 200; with a minimum of 700, the minimum wins.
    EXPECT_EQ(MenuBarLayout::hidingWidth(1400, 820, 10, 200), 590);
    EXPECT_EQ(MenuBarLayout::hidingWidth(1400, 820, 10, 700), 700);
}

TEST(MenuBarLayout, SectionsAreStrictAtTheDividers) {
    struct Case {
        double middle;
        std::optional<double> hidden, always;
        Section expected;
    };
    const Case cases[] = {
        {500, 500, std::nullopt, Section::shown},   // exactly on the hidden divider: its right side
        {499, 500, std::nullopt, Section::hidden},
        {300, 500, 300, Section::hidden},           // exactly on the always-hidden divider, left of the hidden one
        {299, 500, 300, Section::alwaysHidden},
        {400, std::nullopt, 300, Section::shown},   // only the always-hidden divider: never hidden
        {200, std::nullopt, 300, Section::alwaysHidden},
        {100, std::nullopt, std::nullopt, Section::shown},
    };
    for (const auto& c : cases) {
        // The frame starts 10 left of the wanted middle and is 20 wide, so its middle lands
        // exactly on c.middle, and that is what gets compared with the dividers.
        EXPECT_EQ(MenuBarLayout::section(Rect{c.middle - 10, 0, 20, 22}, c.hidden, c.always), c.expected) << c.middle;
    }
}

// A drop lands 2 points beyond an edge: 1000 + 20 + 2 = 1022 right of the toggle, 800 − 2 = 798
// left of the hidden divider, 600 − 2 = 598 left of the always-hidden one. Without the last
// divider its section has no drop position, while the shown section is unaffected.
TEST(MenuBarLayout, DropPositions) {
    const Rect toggle{1000, 0, 20, 22};
    const Rect hidden{800, 0, 10, 22};
    const Rect always{600, 0, 10, 22};
    EXPECT_EQ(MenuBarLayout::dropX(Section::shown, toggle, hidden, always), 1022);
    EXPECT_EQ(MenuBarLayout::dropX(Section::shown, toggle, hidden, std::nullopt), 1022);
    EXPECT_EQ(MenuBarLayout::dropX(Section::hidden, toggle, hidden, always), 798);
    EXPECT_EQ(MenuBarLayout::dropX(Section::alwaysHidden, toggle, hidden, always), 598);
    EXPECT_EQ(MenuBarLayout::dropX(Section::alwaysHidden, toggle, hidden, std::nullopt), std::nullopt);
}

TEST(MenuBarLayout, MovesOnlyWhatDiffersInKeyOrder) {
    // The first list is where icons are and the second where they should be. A#0 already matches
    // and C#0 is not present, so B#0 alone moves, to the section the second list gives.
    const std::vector<MenuBarLayout::Move> one{{"B#0", Section::shown}};
    EXPECT_EQ(MenuBarLayout::moves({{"A#0", Section::shown}, {"B#0", Section::hidden}},
                                   {{"B#0", Section::shown}, {"C#0", Section::hidden}, {"A#0", Section::shown}}),
              one);
    const auto sorted = MenuBarLayout::moves(
        {{"b#0", Section::shown}, {"B#0", Section::shown}, {"a#0", Section::shown}},
        {{"b#0", Section::hidden}, {"B#0", Section::alwaysHidden}, {"a#0", Section::hidden}});
    // Upper case sorts before lower case, so "B" comes ahead of "a".
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].key, "B#0");
    EXPECT_EQ(sorted[1].key, "a#0");
    EXPECT_EQ(sorted[2].key, "b#0");
    // Keys compare after normalisation: a decomposed "é" is U+00E9 then, after "f" (its bytes would put it before).
    const auto normalised = MenuBarLayout::moves({{"f#0", Section::shown}, {"e\u0301#0", Section::shown}},
                                                 {{"f#0", Section::hidden}, {"e\u0301#0", Section::hidden}});
    ASSERT_EQ(normalised.size(), 2u);
    EXPECT_EQ(normalised[0].key, "f#0");
    EXPECT_TRUE(MenuBarLayout::moves({}, {{"A#0", Section::hidden}}).empty());
}

TEST(MenuBarLayout, CheckTellsNarrowerWiderOrDone) {
    const std::vector<Icon> before{layoutIcon("A", 100), layoutIcon("B", 200)};
    struct Case {
        const char* what;
        std::vector<Icon> now;
        std::vector<Icon> before;
        Fit expected;
    };
    // With coveredFrom at 500, the unmoved test comes first: if the icons of a non-empty `before`
    // are found again less than 2 points away, the answer is narrower. Otherwise an icon whose
    // right edge is at most 501 gives wider, and none gives done. 481 + 20 = 501 is still covered,
    // 481.5 + 20 = 501.5 is not.
    const Case cases[] = {
        {"identical lists, even when covered", before, before, Fit::narrower},
        {"moved by less than 2", {layoutIcon("A", 101.9), layoutIcon("B", 200)}, before, Fit::narrower},
        {"moved by exactly 2, covered", {layoutIcon("A", 102), layoutIcon("B", 200)}, before, Fit::wider},
        {"one missing, covered", {layoutIcon("A", 100)}, before, Fit::wider},
        {"empty before skips the unmoved test", {layoutIcon("A", 1000)}, {}, Fit::done},
        {"empty now", {}, before, Fit::done},
        {"right edge at coveredFrom + 1", {layoutIcon("A", 481)}, {layoutIcon("A", 0)}, Fit::wider},
        {"right edge past coveredFrom + 1", {layoutIcon("A", 481.5)}, {layoutIcon("A", 0)}, Fit::done},
        // Two icons share a key: the first of `now` counts.
        {"shared key, first counts", {layoutIcon("A", 100), layoutIcon("A", 900)}, {layoutIcon("A", 100)}, Fit::narrower},
        {"shared key, first moved", {layoutIcon("A", 900), layoutIcon("A", 100)}, {layoutIcon("A", 100)}, Fit::wider},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuBarLayout::check(c.now, c.before, 500), c.expected) << c.what;
}

TEST(MenuBarLayout, SectionNamesAreExact) {
    for (const Section section : MenuBarLayout::allSections) {
        EXPECT_EQ(MenuBarLayout::sectionNamed(MenuBarLayout::sectionName(section)), section);
    }
    // Saved profiles hold these names, so changing one would make existing records unreadable.
    // Reading is case-sensitive.
    EXPECT_EQ(MenuBarLayout::sectionName(Section::alwaysHidden), "alwaysHidden");
    EXPECT_FALSE(MenuBarLayout::sectionNamed("Hidden"));
}

}  // namespace
}  // namespace vorna
