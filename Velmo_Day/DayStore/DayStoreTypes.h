// The event store's plain values: what it reads and writes, whether it may, and its calendars and lists.
#pragma once

#include <string>

/// Calendar events or reminders.
enum class DayKind { events, reminders };

/// Whether the app may use the user's calendars: no calendar folder yet is `unknown`, one that cannot be
/// read is `refused`.
enum class DayAccess { unknown, granted, refused };

/// One calendar or reminder list: a collection folder of the calendar store.
struct DaySource {
    std::string id;       ///< unique in the store: the collection's path below the root
    std::string title;    ///< its "displayname", else the folder name
    std::string account;  ///< the account folder holding it, empty at the top level
    double red = 0.5;     ///< its "color" as sRGB fractions; middle grey without one
    double green = 0.5;
    double blue = 0.5;
    bool writable = false;

    bool operator==(const DaySource&) const = default;
};
