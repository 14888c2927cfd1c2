// SampleData: the built-in calendars, events and reminders around Monday 7 December 2026 for the screenshot mode.
#pragma once

#include "VornaCore/calendar/QuickEntry.h"

#include <QString>

#include <array>
#include <string>
#include <string_view>

/// Fixed data in a fixed calendar (Gregorian, "Asia/Jerusalem", the language's locale and first weekday), so
/// that every machine draws the same pictures. The data itself is loaded by `DayModel::loadSample`.
namespace SampleData {

/// What one picture needs from the day model (`DayModel::loadSample`).
struct Options {
    std::string language;  ///< "ru", "he", anything else is English
    bool access = true;    ///< both kinds granted; else both unknown
    QString text;          ///< the quick entry's text
    vorna::QuickEntry::Kind kind = vorna::QuickEntry::Kind::reminder;
    bool undatedOpen = false;
    bool withUndo = false;  ///< a just-completed reminder can be undone
    bool empty = false;     ///< no events and none of the usual reminders
    int eventStart = 600;   ///< minutes after midnight
    int eventEnd = 660;
    int count = 1;  ///< 1 plus the number of extra overdue reminders
};

/// The twelve sample texts of the language, English for any language but "ru" and "he": 0 the holiday,
/// 1 the weekly meeting, 2 a long call title, 3 an appointment, 4 to 7 reminders, 8 and 9 undated
/// reminders, 10 the home list, 11 the work calendar and list.
const std::array<std::string, 12>& texts(std::string_view language);

}  // namespace SampleData
