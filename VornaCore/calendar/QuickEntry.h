// QuickEntry: reading a time out of a typed one-line entry, and the reminder or event draft it makes.
#pragma once

#include "VornaCore/base/Date.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorna {
class Calendar;
}

namespace vorna::QuickEntry {

/// What a quick entry creates; the text values ("reminder", "event") are the stored form.
enum class Kind { reminder, event };

inline constexpr std::array<Kind, 2> allKinds{Kind::reminder, Kind::event};

std::string_view text(Kind kind);
/// The kind whose text value this is; none for any other text.
std::optional<Kind> kindFromText(std::string_view text);

/// A time of day: hour 0 to 23, minute 0 to 59.
struct Clock {
    int hour = 0;
    int minute = 0;
    bool operator==(const Clock&) const = default;
    /// Minutes since midnight.
    int minutesOfDay() const { return hour * 60 + minute; }
};

/// A typed entry split into its title and the time found in it. `end` is never present without `start`.
struct Parsed {
    std::string title;
    std::optional<Clock> start;
    std::optional<Clock> end;
    bool operator==(const Parsed&) const = default;
};

/// Finds a time or time range at the end ("Call the bank at 3:30 pm") or else at the start ("3pm call mom")
/// of the text, in Russian, English or Hebrew, and splits it off together with the word that introduced it.
/// Never fails: text without a readable time comes back whole, trimmed, with no clocks. Any bytes are
/// accepted; invalid UTF-8 comes back with U+FFFD in place of each bad sequence.
Parsed parse(std::string_view text);

/// The clock of an hour's ASCII digits, optional minute digits and an optional am/pm suffix ("a.m.", "PM"):
/// none for a bare hour, a minute above 59, an hour outside 1...12 with a suffix, or an hour of 24 or more.
std::optional<Clock> clock(std::string_view hour, std::optional<std::string_view> minute,
                           std::optional<std::string_view> suffix);

struct ReminderDraft {
    std::string title;
    std::optional<Date> due;
    bool timed = false;  ///< the due date carries a time of day
    bool operator==(const ReminderDraft&) const = default;
};

struct EventDraft {
    std::string title;
    Date start;
    Date end;
    bool allDay = false;
    bool operator==(const EventDraft&) const = default;
};

/// What a committed entry creates; the event store turns it into a real reminder or event.
using Draft = std::variant<ReminderDraft, EventDraft>;

/// Why an entry makes nothing. It carries no text: the day model words it.
enum class Problem {
    noTitle,         ///< nothing but a time, or nothing at all, was typed
    endBeforeStart,  ///< an event range whose end clock is not after its start clock
};

using DraftResult = std::variant<Draft, Problem>;

/// The draft of a committed entry. `day` is any instant within the day, absent for an entry that is to
/// have no date (it always becomes an undated reminder, its text taken as typed); `readTime` false takes
/// the text as typed without looking for a time. All times are set on the start of the calendar's day.
DraftResult draft(std::string_view text, Kind kind, std::optional<Date> day, bool readTime,
                  const Calendar& calendar);

/// The instant of hour:minute on the day starting at `dayStart`: a time the day skips moves to the first
/// instant after the gap, a repeated time takes its first occurrence.
Date date(int hour, int minute, Date dayStart, const Calendar& calendar);

}  // namespace vorna::QuickEntry
