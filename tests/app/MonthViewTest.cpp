// DayMonthView over the sample month: the grid's geometry, week numbers, mirroring, marks, today, selection
// and clicks.
#include "Velmo_Day/DayPanel/MonthView.h"

#include "Velmo_Day/DayPanel/DaySize.h"
#include "tests/app/PanelSampleFixture.h"

#include <QAbstractButton>

namespace {

using vorna::Date;
using MonthViewTest = vorna::test::PanelSampleFixture;

// Compares whole Date values, so `day` must carry the same time of day as the cells do; december()
// leaves it at midnight. A day outside the grid gives -1, which the tests pass straight on as an
// index, so ask only for days the grid is showing.
int indexOf(const DayMonthView& view, Date day) {
    for (int index = 0; index < DayMonthView::cellCount; ++index) {
        if (view.look(index).cell.date == day) return index;
    }
    return -1;
}

/// Clicks whatever the view shows at the centre of the cell, as a pointer would.
void click(DayMonthView& view, int index) {
    // childAt() takes a point in the view's coordinates and skips hidden children, so the view has
    // to be shown before a click. The mouse event then goes to the centre of the widget found
    // there. A failed ASSERT leaves only this helper, not the test that called it.
    QWidget* target = view.childAt(view.cellRect(index).center());
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton);
}

TEST_F(MonthViewTest, SevenEqualColumnsOfSixWeeksAndAWeekColumnOnlyWithTheSetting) {
    sample();
    DayMonthView view(*current, settings);
    view.resize(296, view.sizeHint().height());
    view.show();
    const DaySize& size = DaySize::regular;

    EXPECT_TRUE(view.weekNumberRect(0).isEmpty());
    EXPECT_EQ(view.cellRect(0).left(), 0);
    for (int column = 0; column < 7; ++column) {
        // 296 does not divide by 7 (42.29 a column), so whole-pixel columns can't all be the same
        // width; hence the tolerance of one.
        EXPECT_NEAR(view.cellRect(column).width(), 296 / 7.0, 1.0);
        EXPECT_EQ(view.weekdayRect(column).left(), view.cellRect(column).left()) << "letters stand over their days";
    }
    for (int row = 0; row < 6; ++row) EXPECT_EQ(view.cellRect(row * 7).height(), size.rowHeight);
    // Index 7 is the first cell of the second row. Its distance from cell 0 is the row height plus
    // a gap of 2, which the cell's own height doesn't include.
    EXPECT_EQ(view.cellRect(7).top() - view.cellRect(0).top(), size.rowHeight + 2);
    EXPECT_LE(view.cellRect(41).bottom(), view.sizeHint().height());

    settings.setWeekNumbers(true);
    settle();
    for (int row = 0; row < 6; ++row) {
        const QRect number = view.weekNumberRect(row);
        EXPECT_EQ(number.left(), 0);
        EXPECT_EQ(number.width(), size.weekColumn);
        EXPECT_EQ(number.top(), view.cellRect(row * 7).top()) << "each number stands in its week's row";
    }
    EXPECT_EQ(view.cellRect(0).left(), size.weekColumn);
    EXPECT_EQ(view.weekdayRect(0).left(), size.weekColumn) << "an empty corner over the week column";
    // QRect::right() is left + width - 1, so a grid flush with the right side of a 296-wide view
    // ends at 295.
    EXPECT_NEAR(view.cellRect(6).right(), 295, 1.0);

    settings.setCompact(true);
    settle();
    EXPECT_EQ(view.cellRect(0).height(), DaySize::compact.rowHeight);
    EXPECT_EQ(view.weekNumberRect(0).width(), DaySize::compact.weekColumn);
}

TEST_F(MonthViewTest, RightToLeftMirrorsTheColumnsAndTheWeekColumn) {
    sample({.language = "he"});
    settings.setWeekNumbers(true);
    DayMonthView view(*current, settings);
    view.setLayoutDirection(Qt::RightToLeft);
    view.resize(296, view.sizeHint().height());
    view.show();

    EXPECT_EQ(view.weekNumberRect(0).right(), 295) << "the week column leads, on the right";
    // The week column takes the pixels from 296 - weekColumn to 295, so the first day column ends
    // one pixel before that, at 295 - weekColumn.
    EXPECT_EQ(view.cellRect(0).right(), 295 - DaySize::regular.weekColumn) << "the first weekday stands rightmost";
    for (int column = 1; column < 7; ++column) {
        // In whole pixels this means right <= the previous column's left: each later column lies
        // further left, and neighbours may share at most one pixel.
        EXPECT_LT(view.cellRect(column).right(), view.cellRect(column - 1).left() + 1);
        EXPECT_EQ(view.weekdayRect(column).left(), view.cellRect(column).left());
    }
    EXPECT_NEAR(view.cellRect(6).left(), 0, 1.0);
    // A button's geometry is relative to its parent, so the match also requires that parent to
    // share the view's origin.
    EXPECT_EQ(view.cellButton(0)->geometry(), view.cellRect(0)) << "the cells' buttons follow";
}

TEST_F(MonthViewTest, MarksTodayAndTheSelection) {
    sample();
    DayMonthView view(*current, settings);
    view.resize(296, view.sizeHint().height());
    view.show();

    // 7 December 2026 is a Monday, so 1 December is a Tuesday and the Monday-first grid opens one
    // day early, on 30 November.
    EXPECT_EQ(view.look(0).cell.date, *current->calendar().date(2026, 11, 30)) << "Monday first";
    EXPECT_FALSE(view.look(0).cell.inMonth);
    EXPECT_EQ(view.look(1).cell.date, december(1));
    const std::set<Date> marked = current->markedDays();
    // Covers the days of the neighbouring months too. The comparison alone would also pass with no
    // marks anywhere, so the fixed days below pin down real ones.
    for (int index = 0; index < DayMonthView::cellCount; ++index) {
        EXPECT_EQ(view.look(index).marked, marked.contains(view.look(index).cell.date)) << index;
    }
    // The holiday runs 5 to 12 December; the dentist is on the 9th, a reminder on the 3rd and the 16th.
    for (int day : {3, 5, 8, 9, 12, 14, 16, 28}) EXPECT_TRUE(view.look(indexOf(view, december(day))).marked) << day;
    // 4 and 13 stand directly before and after the holiday, so a span one day too long at either
    // end fails here.
    for (int day : {1, 4, 13, 15, 31}) EXPECT_FALSE(view.look(indexOf(view, december(day))).marked) << day;

    const int today = indexOf(view, december(7));
    EXPECT_TRUE(view.look(today).today && view.look(today).selected);
    EXPECT_TRUE(view.cellButton(today)->isChecked());
    EXPECT_FALSE(view.cellButton(today)->accessibleName().isEmpty());

    current->select(december(9));
    settle();
    EXPECT_TRUE(view.look(today).today);
    EXPECT_FALSE(view.look(today).selected);
    EXPECT_TRUE(view.look(indexOf(view, december(9))).selected);
    // The button's checked state goes with the selection, not with today.
    EXPECT_FALSE(view.cellButton(today)->isChecked());
}

TEST_F(MonthViewTest, ClickingACellSelectsItsDayAndADayOfTheNextMonthMovesTheGrid) {
    sample();
    DayMonthView view(*current, settings);
    view.resize(296, view.sizeHint().height());
    view.show();

    click(view, indexOf(view, december(16)));
    EXPECT_EQ(current->selected(), december(16));
    settle();
    EXPECT_TRUE(view.look(indexOf(view, december(16))).selected);

    // Index 41 is 10 January 2027, counted from 30 November at index 0.
    const int trailing = DayMonthView::cellCount - 1;
    ASSERT_FALSE(view.look(trailing).cell.inMonth);
    // Copied before the click: once the grid moves to January, the same index stands for another
    // day.
    const Date next = view.look(trailing).cell.date;
    click(view, trailing);
    EXPECT_EQ(current->selected(), next);
    EXPECT_EQ(current->month().first, *current->calendar().date(2027, 1, 1));
    settle();
    EXPECT_TRUE(view.look(indexOf(view, next)).cell.inMonth) << "the grid shows January now";
}

}  // namespace
