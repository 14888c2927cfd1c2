// DayModel's texts: the month and day headings, short dates, times and ranges, weekday letters, source labels.
#include "Velmo_Day/DayModel/DayModel.h"

#include "VornaCore/base/DateText.h"
#include "VornaCore/base/Text.h"

#include <algorithm>

using vorna::Date;

namespace {

QString toQString(const std::string& utf8) { return QString::fromStdString(utf8); }

/// The hour, with the locale's abbreviated day-period mark where it uses one, and the minute.
constexpr const char* timeSkeleton = "jm";

}  // namespace

QString DayModel::monthTitle() const {
    // The stand-alone month name: the nominative form in languages that inflect it ("декабрь", not "декабря").
    const std::string title = vorna::DateText::withPattern(month_.first, "LLLL yyyy", calendar_);
    return toQString(vorna::Text::capitalized(title, calendar_.locale()));
}

QString DayModel::dayTitle() const {
    const std::string title = vorna::DateText::withSkeleton(selected_, "EEEEdMMMM", calendar_);
    return toQString(vorna::Text::capitalized(title, calendar_.locale()));
}

QString DayModel::shortDay(Date date) const {
    return toQString(vorna::DateText::withSkeleton(date, "dMMM", calendar_));
}

QString DayModel::timeText(Date date) const {
    return toQString(vorna::Text::isolated(vorna::DateText::withSkeleton(date, timeSkeleton, calendar_)));
}

QString DayModel::timeRangeText(Date start, Date end) const {
    // Left-to-right isolate: a range reads start to end even inside right-to-left text.
    return toQString("\u2066" + vorna::DateText::withSkeleton(start, timeSkeleton, calendar_) + "\u2013" +
                vorna::DateText::withSkeleton(end, timeSkeleton, calendar_) + "\u2069");
}

QString DayModel::weekdaySymbol(int weekday) const {
    if (weekday < 1 || weekday > 7) return {};
    return toQString(vorna::DateText::narrowWeekdays(calendar_)[static_cast<std::size_t>(weekday - 1)]);
}

QString DayModel::sourceLabel(const DaySource& source, const std::vector<DaySource>& shown) {
    const auto sameTitle = std::count_if(shown.begin(), shown.end(),
                                         [&](const DaySource& other) { return other.title == source.title; });
    if (sameTitle > 1 && !source.account.empty()) return toQString(source.title + " \u00b7 " + source.account);
    return toQString(source.title);
}
