// DayReminderRow: one reminder in the panel's lists: the done circle with hover, title and second line.
#pragma once

#include <QWidget>

#include "Velmo_Day/DayPanel/PanelGlyphs.h"
#include "VornaCore/calendar/DayPlan.h"

#include <optional>

class DayModel;
struct DaySize;
class QAbstractButton;
class ClampedText;

/// Shows one reminder with a round done button in its list's colour. The button fills in the check while
/// the reminder lingers after being marked done, and takes no second click then; undoing is the undated
/// section's offer. The row's tooltip is the list's name. The lists keep one row per reminder id; the hover
/// is the pointer's, so when a reload moves the rows the check goes to the row that came under the pointer.
class DayReminderRow : public QWidget {
    Q_OBJECT

public:
    /// The line under the title.
    struct SecondLine {
        QString text;
        bool overdue = false;  ///< drawn in red

        bool operator==(const SecondLine&) const = default;
    };

    /// `showsDay`: the second line names the due day (overdue reminders, which belong to other days)
    /// rather than only the time or state within the selected day.
    DayReminderRow(DayModel& model, const vorna::DayReminder& reminder, bool showsDay, const DaySize& size,
                   QWidget* parent = nullptr);
    ~DayReminderRow() override;

    /// Shows `reminder` with `size`, reading the model's time and done marks anew.
    void setReminder(const vorna::DayReminder& reminder, bool showsDay, const DaySize& size);
    const vorna::DayReminder& reminder() const { return reminder_; }
    bool showsDay() const { return showsDay_; }

    /// The second line, or none: undated reminders and untimed ones not yet late have none.
    static std::optional<SecondLine> secondLine(const DayModel& model, const vorna::DayReminder& reminder,
                                                bool showsDay);

    /// The done button and what it shows: the filled check while done, else the check while hovered and
    /// the empty circle otherwise.
    QAbstractButton* doneButton() const;
    PanelGlyph doneGlyph() const;
    /// The model has marked it done and it still lingers.
    bool done() const;

private:
    DayModel& model_;
    vorna::DayReminder reminder_;
    bool showsDay_ = false;
    QAbstractButton* button_ = nullptr;
    ClampedText* title_ = nullptr;
    ClampedText* detail_ = nullptr;
};
