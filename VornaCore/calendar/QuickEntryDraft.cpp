// QuickEntry drafts: the reminder or event a committed entry makes, with its times on the chosen day.
#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/calendar/QuickEntry.h"

namespace vorna::QuickEntry {
namespace {

Date on(Clock clock, Date dayStart, const Calendar& calendar) { return date(clock.hour, clock.minute, dayStart, calendar); }

}  // namespace

Date date(int hour, int minute, Date dayStart, const Calendar& calendar) {
    return calendar.settingTime(hour, minute, 0, dayStart).value_or(dayStart + (hour * 60 + minute) * 60.0);
}

DraftResult draft(std::string_view typed, Kind kind, std::optional<Date> day, bool readTime, const Calendar& calendar) {
    const std::string trimmed = Text::trimmed(Text::validUtf8(typed));
    // An entry that is to have no date becomes an undated reminder whatever the kind; a time in it is text.
    if (!day) {
        if (trimmed.empty()) return Problem::noTitle;
        return Draft{ReminderDraft{trimmed, std::nullopt, false}};
    }

    const Parsed parsed = readTime ? parse(typed) : Parsed{trimmed, std::nullopt, std::nullopt};
    if (parsed.title.empty()) return Problem::noTitle;
    const Date dayStart = calendar.startOfDay(*day);

    if (kind == Kind::event) {
        if (!parsed.start) return Draft{EventDraft{parsed.title, dayStart, dayStart, true}};
        if (!parsed.end) {
            // One elapsed hour, also across midnight or a daylight-saving change.
            const Date start = on(*parsed.start, dayStart, calendar);
            return Draft{EventDraft{parsed.title, start, start + 3600.0, false}};
        }
        // A range never runs past midnight: 10pm-1am is refused rather than guessed.
        if (parsed.start->minutesOfDay() >= parsed.end->minutesOfDay()) return Problem::endBeforeStart;
        return Draft{EventDraft{parsed.title, on(*parsed.start, dayStart, calendar), on(*parsed.end, dayStart, calendar), false}};
    }

    if (!parsed.start) return Draft{ReminderDraft{parsed.title, dayStart, false}};
    if (!parsed.end) return Draft{ReminderDraft{parsed.title, on(*parsed.start, dayStart, calendar), true}};
    // A reminder has one due time, so a range is not used: the whole entry stays the title, due on the day.
    return Draft{ReminderDraft{trimmed, dayStart, false}};
}

}  // namespace vorna::QuickEntry
