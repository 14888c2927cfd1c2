// IcsLibrary: the events and reminders of the calendar folders, with every parsed item kept until it changes.
#pragma once

#include "Velmo_Day/DayStore/Vdir.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/calendar/AgendaEvent.h"
#include "VornaCore/calendar/DayPlan.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna {
class Calendar;
}

/// A reminder with what a writer needs to find it again.
struct ReminderItem {
    vorna::DayReminder reminder;
    std::filesystem::path file;
    std::string uid;  ///< the VTODO's UID as the file has it; empty when it has none
};

/// Reads items through libical and keeps what it took from each, keyed by path and file identity, so a
/// repeated read only examines the folders. An item changed within the last two seconds is read again
/// next time, since its time stamps may not tell it from the next version yet, unless the caller vouches
/// that nothing changed since it was read: every read takes an optional `quiet`, a mark (the folder
/// watcher's generation) meaning "nothing below the root has changed since this mark was taken", and an
/// item read under a mark is trusted while later reads bring the same mark. libical is not thread-safe: use
/// one library from one thread at a time, and no other libical user meanwhile.
class IcsLibrary {
public:
    IcsLibrary();
    ~IcsLibrary();
    IcsLibrary(const IcsLibrary&) = delete;
    IcsLibrary& operator=(const IcsLibrary&) = delete;

    /// Every occurrence in the calendars among `collections` that overlaps [from, to), in collection order,
    /// then item name, then start. Ids are the source id, "/", the UID (the file name without ".ics" when
    /// there is none, or when an earlier file of the collection holds the UID too; "#2", "#3"… added where
    /// that name is taken as well), ":" and the occurrence's start in whole seconds since 1970 (for a moved
    /// override, the start it had in the series). `declined` and `tentative` come from the first mailto: ATTENDEE
    /// whose address is one of `ownAddresses` (with or without "mailto:", any letter case).
    std::vector<vorna::AgendaEvent> events(const std::vector<VdirCollection>& collections, vorna::Date from,
                                           vorna::Date to, const vorna::Calendar& calendar,
                                           const std::vector<std::string>& ownAddresses,
                                           std::optional<std::uint64_t> quiet = std::nullopt);
    /// Reads the calendars' items and works out their occurrences in [from, to), so that `events` over the
    /// same range hands out what is kept.
    void prepare(const std::vector<VdirCollection>& collections, vorna::Date from, vorna::Date to,
                 const vorna::Calendar& calendar, std::optional<std::uint64_t> quiet);

    /// The reminders (VTODOs neither completed nor cancelled) of the lists among `collections`. A DATE due
    /// is untimed at the start of its day in `calendar`, a DATE-TIME due timed; without DUE undated. Ids are
    /// the source id, "/" and the name the UID gives, as for events.
    std::vector<ReminderItem> reminders(const std::vector<VdirCollection>& collections,
                                        const vorna::Calendar& calendar,
                                        std::optional<std::uint64_t> quiet = std::nullopt);

    /// The kinds an item holds, answered from the cache when `identity` (as its folder was listed) is the
    /// cached one: the probe for Vdir::collections.
    VdirKinds kinds(const std::filesystem::path& item, const vorna::Files::Identity& identity,
                    std::optional<std::uint64_t> quiet = std::nullopt);

private:
    struct Cache;
    std::unique_ptr<Cache> cache_;
};
