// MonthGrid: one calendar month laid out as six weeks of seven days, with week numbers.
#pragma once

#include "VornaCore/base/Date.h"

#include <vector>

namespace vorna {
class Calendar;
}

namespace vorna::MonthGrid {

/// One day of the grid.
struct Cell {
    Date date;             ///< the start of the cell's day
    int day = 0;           ///< day of the month, 1 to 31
    bool inMonth = false;  ///< false for the leading and trailing days of the neighbouring months

    Date id() const { return date; }
    bool operator==(const Cell&) const = default;
};

/// Always 6 rows of 7 consecutive days; every row starts on the calendar's first weekday.
struct Month {
    Date first;                           ///< the start of the month's first day
    std::vector<std::vector<Cell>> weeks;  ///< 6 rows of 7 cells, in the calendar's weekday order
    std::vector<int> weekNumbers;          ///< the calendar's week of year of each row's first cell
    std::vector<int> weekdays;             ///< weekday of each column, 1 = Sunday to 7 = Saturday

    /// The 42 cells, row after row.
    std::vector<Cell> days() const;
    bool operator==(const Month&) const = default;
};

/// The grid of the month holding `date`; the calendar's zone decides which month that is and its first
/// weekday and week rule shape the grid.
Month month(Date date, const Calendar& calendar);

/// The start of the day `months` months after (before, when negative) `date`; a day the target month
/// lacks is clamped (31 January + 1 month = the last day of February). Not moved to the first of the month.
Date shifted(Date date, int months, const Calendar& calendar);

}  // namespace vorna::MonthGrid
