// DayEventRow: one calendar event in the panel's day list: colour bar, title, time line, meeting button.
#pragma once

#include <QWidget>

#include "VornaCore/calendar/AgendaEvent.h"

class DayModel;
struct DaySize;
class QAbstractButton;
class ClampedText;

/// Shows one event as the selected day sees it. A meeting that has a video link offers a button that opens
/// the link in the user's default application, on today's date only and until the meeting ends. The day
/// list keeps one row per event id and hands it the event and the size in force on every refresh.
class DayEventRow : public QWidget {
    Q_OBJECT

public:
    DayEventRow(DayModel& model, const vorna::AgendaEvent& event, const DaySize& size, QWidget* parent = nullptr);
    ~DayEventRow() override;

    /// Shows `event` with `size`, reading the model's day and time anew.
    void setEvent(const vorna::AgendaEvent& event, const DaySize& size);
    const vorna::AgendaEvent& event() const { return event_; }

    /// The time line on the model's selected day: "Весь день", the range, "С " and the start or "До " and
    /// the end, as the event lies on that day.
    static QString timeLine(const DayModel& model, const vorna::AgendaEvent& event);
    /// A timed event of today (the selected day) that is over.
    static bool ended(const DayModel& model, const vorna::AgendaEvent& event);
    /// Whether the meeting button is offered: a link, today selected, not ended.
    static bool offersMeeting(const DayModel& model, const vorna::AgendaEvent& event);

    /// The meeting button; hidden while not offered.
    QAbstractButton* meetingButton() const;

private:
    void openMeeting();

    DayModel& model_;
    vorna::AgendaEvent event_;
    QWidget* bar_ = nullptr;
    ClampedText* title_ = nullptr;
    ClampedText* time_ = nullptr;
    QAbstractButton* meeting_ = nullptr;
};
