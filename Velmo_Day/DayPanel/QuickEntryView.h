// QuickEntryView: the panel's one-line entry for a new reminder or event and its option rows.
#pragma once

// Qt first: moc cannot read the standard library's <concepts> unless a Qt header set it up.
#include <QWidget>

#include "VornaCore/calendar/QuickEntry.h"
#include "Velmo_Day/DayPanel/LaterOnce.h"

class ClampedText;
class DayAccessPrompt;
class DayModel;
class DaySettings;
class DayWarningLabel;
class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QTimeEdit;
class QToolButton;

/// The entry at the bottom of the panel. The text field is always there; its option rows (what to create,
/// the reminder's due day, the event's times, the target calendar or list, a hint of what Return creates) open
/// while the model's `entryOpen` is set, while text is typed, or always when built with `entryOpen`. The
/// model's problem shows below them whenever there is one, the entry open or not: a failed tick or undo in the
/// lists above says why there at once. Every control is bound to a model field; Return and the add button run
/// `DayModel::add`.
/// It follows the model and the settings, refreshing once per event-loop turn.
class QuickEntryView : public QWidget {
    Q_OBJECT

public:
    /// `entryOpen`: the option rows stay open even with an empty, unfocused field (the screenshots).
    QuickEntryView(DayModel& model, DaySettings& settings, bool entryOpen, QWidget* parent = nullptr);
    ~QuickEntryView() override;

    // The controls, for the panel and the tests.
    QLineEdit* field() const { return field_; }
    QAbstractButton* addButton() const { return addButton_; }
    /// Rows 2 to 4, shown while the entry is open.
    QWidget* options() const { return options_; }
    /// The segmented control and its segment for `kind`.
    QWidget* kindControl() const { return kindControl_; }
    QAbstractButton* kindButton(vorna::QuickEntry::Kind kind) const;
    QToolButton* dueMenu() const { return dueMenu_; }
    /// The event row: the all-day switch and the time fields in their left-to-right row.
    QWidget* eventRow() const { return eventRow_; }
    QCheckBox* allDayBox() const { return allDay_; }
    QWidget* timeRow() const { return timeRow_; }
    QTimeEdit* startField() const { return start_; }
    QTimeEdit* endField() const { return end_; }
    /// The hint row: what Return creates, or the tip, the "keep the digits" button and the target menu.
    QWidget* hintRow() const { return hintRow_; }
    ClampedText* hintLabel() const { return hint_; }
    QAbstractButton* literalButton() const { return literal_; }
    QToolButton* targetMenu() const { return targetMenu_; }
    /// "Нет календаря…" / "Нет списка…" in place of the hint row.
    DayWarningLabel* targetWarning() const { return targetWarning_; }
    /// The access prompt for the chosen kind, in place of the hint row while that kind is not usable.
    DayAccessPrompt* accessPrompt(vorna::QuickEntry::Kind kind) const;
    /// Row 5, shown while the model has a problem.
    DayWarningLabel* problemLabel() const { return problem_; }

signals:
    /// The text field took (true) or lost (false) keyboard focus.
    void typingChanged(bool typing);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The spacing between the hint row's parts.
    static constexpr int hintSpacing = 6;

    void requestRefresh();
    void refresh();
    /// The height the hint row keeps at `width`.
    int hintRoom(int width) const;
    void refreshTarget();
    /// The model's text changed: the field follows, and an emptied text is no longer taken literally.
    void textChanged();
    void timeEdited(bool start);

    DayModel& model_;
    DaySettings& settings_;
    bool entryOpen_ = false;
    LaterOnce refreshLater_{this, [this] { refresh(); }};

    QLineEdit* field_ = nullptr;
    QAbstractButton* addButton_ = nullptr;
    QWidget* options_ = nullptr;
    QWidget* kindControl_ = nullptr;
    QAbstractButton* reminderButton_ = nullptr;
    QAbstractButton* eventButton_ = nullptr;
    QToolButton* dueMenu_ = nullptr;
    QWidget* eventRow_ = nullptr;
    QCheckBox* allDay_ = nullptr;
    QWidget* timeRow_ = nullptr;
    QTimeEdit* start_ = nullptr;
    QTimeEdit* end_ = nullptr;
    QWidget* hintRow_ = nullptr;
    ClampedText* hint_ = nullptr;
    ClampedText* tip_ = nullptr;
    QAbstractButton* literal_ = nullptr;
    QToolButton* targetMenu_ = nullptr;
    DayWarningLabel* targetWarning_ = nullptr;
    DayAccessPrompt* eventPrompt_ = nullptr;
    DayAccessPrompt* reminderPrompt_ = nullptr;
    DayWarningLabel* problem_ = nullptr;
};
