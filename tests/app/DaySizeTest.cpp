// DaySize: the two instances' values, equality field by field, and the metrics derived from being compact.
#include "Velmo_Day/DayPanel/DaySize.h"

#include <gtest/gtest.h>

namespace {

TEST(DaySizeTest, TheTwoInstances) {
    const DaySize& r = DaySize::regular;
    const DaySize& c = DaySize::compact;
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(c.width, 240);
    EXPECT_EQ(r.title, 15);
    EXPECT_EQ(c.title, 13);
    EXPECT_EQ(r.dayFont, 13);
    EXPECT_EQ(c.dayFont, 11.5);
    EXPECT_EQ(r.cell, (DaySize::Box{26, 22}));
    EXPECT_EQ(c.cell, (DaySize::Box{22, 18}));
    EXPECT_EQ(r.rowHeight, 31);
    EXPECT_EQ(c.rowHeight, 24);
    EXPECT_EQ(r.weekColumn, 22);
    EXPECT_EQ(c.weekColumn, 18);
    EXPECT_EQ(r.rowTitle, 13);
    EXPECT_EQ(c.rowTitle, 12);
    EXPECT_EQ(r.rowDetail, 11) << "the detail line keeps its size in both layouts";
    EXPECT_EQ(c.rowDetail, 11);
    EXPECT_EQ(r.dayHeading, 12);
    EXPECT_EQ(c.dayHeading, 11);
    for (const DaySize* size : {&r, &c}) {
        EXPECT_EQ(size->weekColumn, size->cell.height) << "the week column is as wide as a number box is high";
    }
    // Pins the difference between row and box height: 31 - 22 = 9 for regular, 24 - 18 = 6 for
    // compact. Changing one height without the other fails here.
    EXPECT_EQ(r.rowHeight - r.cell.height, 9);
    EXPECT_EQ(c.rowHeight - c.cell.height, 6);
}

TEST(DaySizeTest, TheSettingPicksTheInstanceAndEqualityIsFieldByField) {
    // The addresses are compared, not the values, so inForce has to hand back the shared instance
    // itself. A returned copy would fail even with equal fields.
    EXPECT_EQ(&DaySize::inForce(true), &DaySize::compact);
    EXPECT_EQ(&DaySize::inForce(false), &DaySize::regular);
    EXPECT_NE(DaySize::regular, DaySize::compact);

    // The values follow the declaration order of the fields, so a field added or moved in DaySize
    // shifts them. The two closing 11s are equal, so swapping those two fields would go unnoticed
    // here.
    const DaySize built{240, 13, 11.5, {22, 18}, 24, 18, 12, 11, 11};
    EXPECT_EQ(built, DaySize::compact);
    EXPECT_TRUE(built.isCompact()) << "equal field for field counts as compact";
    DaySize almost = built;
    // Only a fractional field can hold the half point: a whole-number width would cut 22.5 back to
    // 22 and still compare equal.
    almost.cell.width = 22.5;
    EXPECT_FALSE(almost.isCompact()) << "one component of the cell box differs";
}

TEST(DaySizeTest, DerivedMetricsFollowCompactness) {
    struct Expected {
        const DaySize* size;
        double weekdayFont, dot, radius, monthSide, monthBottom, leading, trailing, top, bottom;
    };
    // Each row lists its numbers in the order of the fields in Expected. They are small whole
    // numbers, which a double holds exactly, so plain equality is enough.
    for (const Expected& e : {Expected{&DaySize::compact, 10, 3, 5, 8, 6, 10, 4, 6, 2},
                              Expected{&DaySize::regular, 11, 4, 7, 12, 8, 14, 8, 10, 6}}) {
        SCOPED_TRACE(e.size->width);
        EXPECT_EQ(e.size->weekdayFont(), e.weekdayFont);
        EXPECT_EQ(e.size->dotDiameter(), e.dot);
        EXPECT_EQ(e.size->cornerRadius(), e.radius);
        EXPECT_EQ(e.size->monthSide(), e.monthSide);
        EXPECT_EQ(e.size->monthBottom(), e.monthBottom);
        EXPECT_EQ(e.size->headerLeading(), e.leading);
        EXPECT_EQ(e.size->headerTrailing(), e.trailing);
        EXPECT_EQ(e.size->headerTop(), e.top);
        EXPECT_EQ(e.size->headerBottom(), e.bottom);
    }
}

}  // namespace
