// DayMonthView: the panel's month grid: weekday letters, six weeks of day cells, week numbers and marks.
#pragma once

#include <QWidget>

#include "Velmo_Day/DayPanel/DaySize.h"
#include "Velmo_Day/DayPanel/LaterOnce.h"
#include "VornaCore/calendar/MonthGrid.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

class DayModel;
class DaySettings;
class QAbstractButton;

/// Draws the model's month: a row of weekday letters in the calendar's column order, six week rows of seven
/// day cells, and, when the week-number setting is on, a column of week numbers at the leading side. Today,
/// the selected day and the days holding events or dated reminders are marked; the neighbouring months'
/// days are dimmed. Clicking a cell selects its day through the model. It follows the model and the compact
/// and week-number settings, refreshing once per event-loop turn; keys are the panel view's business.
class DayMonthView : public QWidget {
    Q_OBJECT

public:
    static constexpr int cellCount = 42;

    /// What one day cell shows.
    struct Look {
        vorna::MonthGrid::Cell cell;
        bool today = false;     ///< it lies on the day of the model's `now`
        bool selected = false;  ///< it lies on the model's selected day
        bool marked = false;    ///< it holds a non-declined event or a dated reminder

        bool operator==(const Look&) const = default;
    };

    DayMonthView(DayModel& model, DaySettings& settings, QWidget* parent = nullptr);
    ~DayMonthView() override;

    /// What the cell at `index` (0 to 41, row after row in the calendar's column order) shows now.
    const Look& look(int index) const;
    /// The cell's rectangle in the view, mirrored in right-to-left layout; all of it takes the click.
    QRect cellRect(int index) const;
    /// The cell's button, for its accessibility and in tests.
    QAbstractButton* cellButton(int index) const;
    /// Where the weekday letter of column 0 to 6 stands.
    QRect weekdayRect(int column) const;
    /// Where row 0 to 5's week number stands; empty while week numbers are off.
    QRect weekNumberRect(int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Cell;

    void requestRefresh();
    void refresh();
    void placeCells();
    bool weekNumbers() const;
    double headerHeight() const;
    /// The rectangle in left-to-right terms, before mirroring.
    QRectF logicalCell(int row, int column) const;

    /// What the view draws around its cells (sizes, weekday names, week numbers) as last drawn.
    struct Frame {
        DaySize size;
        std::vector<int> weekdays;
        std::vector<int> weekNumbers;
        bool showsWeekNumbers = false;
        std::string locale;
        bool operator==(const Frame&) const = default;
    };

    DayModel& model_;
    DaySettings& settings_;
    std::array<Cell*, cellCount> cells_{};
    std::optional<Frame> frame_;
    LaterOnce refreshLater_{this, [this] { refresh(); }};
};
