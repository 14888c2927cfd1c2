// MonthGrid: the grid built through the caller's calendar.
#include "VornaCore/calendar/MonthGrid.h"

#include "VornaCore/base/Calendar.h"

namespace vorna::MonthGrid {

namespace {
constexpr int rows = 6;
constexpr int columns = 7;
}  // namespace

std::vector<Cell> Month::days() const {
    std::vector<Cell> cells;
    cells.reserve(rows * columns);
    for (const auto& week : weeks) cells.insert(cells.end(), week.begin(), week.end());
    return cells;
}

Month month(Date date, const Calendar& calendar) {
    using Unit = Calendar::Unit;
    using Component = Calendar::Component;

    Month grid;
    const auto monthSpan = calendar.interval(Unit::month, date);
    grid.first = calendar.startOfDay(monthSpan ? monthSpan->start : date);
    // Asked once: every cell's membership is a test against the same interval.
    const auto ownMonth = calendar.interval(Unit::month, grid.first);

    const int firstWeekday = calendar.firstWeekday();
    // 0 when the month begins on the first weekday, so no row is ever wholly the month before.
    const int lead = (calendar.component(Component::weekday, grid.first) - firstWeekday + 7) % 7;

    grid.weeks.reserve(rows);
    grid.weekNumbers.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        std::vector<Cell> week;
        week.reserve(columns);
        for (int column = 0; column < columns; ++column) {
            // Each cell is added from `first` rather than stepped from its neighbour, so a 23- or 25-hour
            // day cannot shift the cells after it.
            const Date day = calendar.adding(Unit::day, columns * row + column - lead, grid.first).value_or(grid.first);
            week.push_back(Cell{calendar.startOfDay(day), calendar.component(Component::day, day),
                                ownMonth.has_value() && ownMonth->contains(day)});
        }
        grid.weekNumbers.push_back(calendar.component(Component::weekOfYear, week.front().date));
        grid.weeks.push_back(std::move(week));
    }

    grid.weekdays.reserve(columns);
    for (int column = 0; column < columns; ++column) grid.weekdays.push_back((firstWeekday - 1 + column) % 7 + 1);
    return grid;
}

Date shifted(Date date, int months, const Calendar& calendar) {
    return calendar.startOfDay(calendar.adding(Calendar::Unit::month, months, date).value_or(date));
}

}  // namespace vorna::MonthGrid
