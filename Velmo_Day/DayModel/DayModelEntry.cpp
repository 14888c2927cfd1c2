// DayModel's quick entry: the draft, the time hint, the summary line, adding through the store and event times.
#include "Velmo_Day/DayModel/DayModel.h"

#include "Velmo_Day/DayStore/DayStore.h"
#include "VornaCore/base/Text.h"

#include <algorithm>

using vorna::Calendar;
using vorna::Date;
using namespace vorna::QuickEntry;

namespace {

/// Latest default start (23:00) and latest end (23:59) of a new event, in minutes after midnight.
constexpr int latestStart = 23 * 60;
// The cap of 23:59 (1439) keeps a default end on the same day, because 1440 would be hour 24.
constexpr int latestEnd = 23 * 60 + 59;

}  // namespace

// Splits the count into hour and minute, so 630 gives 10 and 30 on the selected day.
Date DayModel::timeOnSelectedDay(int minutes) const { return date(minutes / 60, minutes % 60, selected_, calendar_); }

// An event takes its times from the event fields, and its text serves only as the title. A
// reminder hands the raw text to QuickEntry's draft together with the selected day, or with no day
// when the entry is undated.
DraftResult DayModel::draft() const {
    const std::string typed = text_.toStdString();
    if (kind_ == Kind::event) {
        std::string title = vorna::Text::trimmed(typed);
        if (title.empty()) return Problem::noTitle;
        if (eventAllDay_) return Draft{EventDraft{std::move(title), selected_, selected_, true}};
        const Date start = timeOnSelectedDay(eventStart_);
        // With start 1380 and end 30 this is first 00:30 on the selected day, which lies before
        // the start, and the step below moves it to 00:30 on the next day. Equal times give an
        // event that lasts until the same time a day later.
        Date end = timeOnSelectedDay(eventEnd_);
        // An end at or before the start is that time on the next day.
        if (eventStart_ >= eventEnd_) end = calendar_.adding(Calendar::Unit::day, 1, end).value_or(end);
        return Draft{EventDraft{std::move(title), start, end, false}};
    }
    return vorna::QuickEntry::draft(typed, Kind::reminder, entryUndated_ ? std::nullopt : std::optional(selected_),
                                    !literal_, calendar_);
}

// True only for a reminder text that parses to a start without an end and still leaves a title.
bool DayModel::hint() const {
    if (kind_ == Kind::event || literal_ || entryUndated_) return false;
    const Parsed parsed = parse(text_.toStdString());
    return parsed.start && !parsed.end && !parsed.title.empty();
}

// Built from the same draft() that add() stores, so the line and the stored entry agree. Without a
// valid draft there is no line.
std::optional<QString> DayModel::draftSummary() const {
    const DraftResult result = draft();
    const Draft* made = std::get_if<Draft>(&result);
    if (!made) return std::nullopt;
    if (const auto* event = std::get_if<EventDraft>(made)) {
        if (event->allDay) return tr("Событие на весь день · %1").arg(shortDay(event->start));
        // An event from 23:00 to 00:30 fails this test and gets the longer form that names both
        // days.
        if (calendar_.isSameDay(event->start, event->end)) {
            return tr("Событие · %1, %2").arg(shortDay(event->start), timeRangeText(event->start, event->end));
        }
        return tr("Событие · %1, %2 – %3, %4")
            .arg(shortDay(event->start), timeText(event->start), shortDay(event->end), timeText(event->end));
    }
    const auto& reminder = std::get<ReminderDraft>(*made);
    if (!reminder.due) return tr("Напоминание без срока");
    if (!reminder.timed) return tr("Напоминание · %1").arg(shortDay(*reminder.due));
    return tr("Напоминание · %1, %2").arg(shortDay(*reminder.due), timeText(*reminder.due));
}

// Returns true only when the store took the entry. On failure the typed text stays, so the user
// can try again.
bool DayModel::add() {
    const DraftResult result = draft();
    if (const auto* problem = std::get_if<Problem>(&result)) {
        // Blank text needs no message; a text that held only a time does.
        if (*problem == Problem::noTitle) {
            const bool blank = vorna::Text::trimmed(text_.toStdString()).empty();
            setProblem(blank ? std::nullopt : std::optional(tr("Нужно название, не только время.")));
        }
        return false;
    }

    const bool event = kind_ == Kind::event;
    // An empty result means success; otherwise it holds the failure.
    const auto failed = store().add(std::get<Draft>(result), event ? targetCalendar_ : targetList_);
    if (!failed) {
        setText({});
        setProblem(std::nullopt);
        setLiteral(false);
        reload();
        return true;
    }
    if (failed->failure == DayStore::Failure::nowhere) {
        setProblem(event ? tr("Нет календаря, в который можно записать.")
                         : tr("Нет списка, в который можно записать."));
        reload();
        return false;
    }
    setProblem(tr("Не удалось записать: %1").arg(failed->description()));
    return false;
}

void DayModel::resetEventTimes() {
    setEventAllDay(false);
    if (isToday()) {
        // At 10:40 this is 640, and 640 / 30 * 30 + 30 gives 660, or 11:00. At exactly 10:30 the
        // result is also 11:00. From 23:00 on, the cap holds the start at 23:00.
        const int minutes = calendar_.component(Calendar::Component::hour, now_) * 60 +
                            calendar_.component(Calendar::Component::minute, now_);
        // The next half hour strictly after now.
        setEventStart(std::min(minutes / 30 * 30 + 30, latestStart));
    } else {
        setEventStart(10 * 60);
    }
    // Reads eventStart_, so it must follow setEventStart. A start of 1380 gives 1439 and not 1440,
    // so the end stays after the start and draft() does not move it to the next day.
    setEventEnd(std::min(eventStart_ + 60, latestEnd));
}

// Both fields are placed on the selected day; an end before the start is not moved on here as it
// is in draft().
Date DayModel::dateForMinutes(EventTime field) const {
    return timeOnSelectedDay(field == EventTime::start ? eventStart_ : eventEnd_);
}

// Keeps only the hour and minute of the date, so choosing a time cannot change the selected day.
void DayModel::setMinutesFromDate(Date date, EventTime field) {
    const int minutes = calendar_.component(Calendar::Component::hour, date) * 60 +
                        calendar_.component(Calendar::Component::minute, date);
    if (field == EventTime::start) {
        setEventStart(minutes);
    } else {
        setEventEnd(minutes);
    }
}
