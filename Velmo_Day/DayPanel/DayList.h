// DayList: the selected day's list in the panel: heading, access prompts, events, overdue and due reminders.
#pragma once

#include "Velmo_Day/DayPanel/LaterOnce.h"

#include <QWidget>

#include <memory>
#include <vector>

class DayEventRow;
class DayModel;
class DayReminderRow;
class DaySettings;
class QAbstractButton;
class QVBoxLayout;

/// The content the panel view puts in its day scroll area: the day heading; the access prompts and their
/// note while a switched-on kind is not granted; the all-day and timed events; on today, the overdue
/// reminders, at most three of five or more until "Ещё" lists them all; the day's reminders; "Ничего не
/// запланировано" for an empty day; the disabled notice when both kinds are off. It follows the model and
/// the settings, refreshing once per event-loop turn, and keeps one row per event and reminder id.
class DayList : public QWidget {
    Q_OBJECT

public:
    /// Overdue reminders listed in full below this many; above it only `overdueShown` until expanded.
    static constexpr int overdueCap = 5;
    static constexpr int overdueShown = 3;

    DayList(DayModel& model, DaySettings& settings, QWidget* parent = nullptr);
    ~DayList() override;

    /// The rows in the order shown.
    std::vector<DayEventRow*> eventRows() const;
    std::vector<DayReminderRow*> overdueRows() const;
    std::vector<DayReminderRow*> reminderRows() const;
    /// "Ещё N", hidden unless some overdue reminders are held back.
    QAbstractButton* moreButton() const;

signals:
    /// The disabled notice's "Настройки…" was pressed.
    void settingsRequested();

private:
    void requestRefresh();
    void refresh();

    DayModel& model_;
    DaySettings& settings_;
    QVBoxLayout* layout_ = nullptr;
    LaterOnce refreshLater_{this, [this] { refresh(); }};
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
