// IcsWriter: the calendar store's writes: new events and reminders, completing and restoring a reminder, and
// new collections, each made so that a user's data is never lost or corrupted.
#pragma once

#include "Velmo_Day/DayStore/DayStoreTypes.h"
#include "Velmo_Day/DayStore/IcsText.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorna {
class Calendar;
}
namespace vorna::QuickEntry {
struct EventDraft;
struct ReminderDraft;
}  // namespace vorna::QuickEntry

/// `complete` reads items with libical, which is used from one thread at a time: the caller runs the
/// writer's operations where the store's other libical work runs.
namespace IcsWriter {

/// Gives the UID of a new item; the default makes a random UUID. Asked again when "<UID>.ics" is taken.
using UidSource = std::function<std::string()>;

/// Runs between reading an item and replacing it (tests change the file there).
using BeforeReplace = std::function<void()>;

/// A new VEVENT in its own file "<UID>.ics" in `collection`, which must exist. An all-day draft covers the
/// calendar's days from its start to its end (an end at the start of a later day is not one of them) as
/// DATE values, DTEND the day after the last; a timed one gets UTC times. Never replaces a file.
vorna::Result<std::filesystem::path> addEvent(const std::filesystem::path& collection,
                                              const vorna::QuickEntry::EventDraft& draft,
                                              const vorna::Calendar& calendar, vorna::Date now = vorna::Date::now(),
                                              const UidSource& uids = {});

/// A new VTODO (STATUS:NEEDS-ACTION) in its own file: a timed due is written as the calendar's clock time of
/// it (to the minute) without a zone, so it keeps that clock time wherever the user goes, with a display alarm
/// at the due (relative to it: an absolute alarm time must be UTC); an untimed due as the calendar's DATE of
/// it; without a due there is neither.
vorna::Result<std::filesystem::path> addReminder(const std::filesystem::path& collection,
                                                 const vorna::QuickEntry::ReminderDraft& draft,
                                                 const vorna::Calendar& calendar,
                                                 vorna::Date now = vorna::Date::now(), const UidSource& uids = {});

/// Why an existing item was not changed.
struct Failure {
    /// `gone`: the file, or a VTODO with the UID in it, is not there, or the file is no longer the version
    /// this operation read (the store reports the reminder as gone); `nextUnknown`: the reminder repeats, but
    /// where its next occurrence lies cannot be worked out; `failed`: any other cause.
    enum class Cause { failed, gone, nextUnknown };
    Cause cause = Cause::failed;
    std::string message;  ///< names the file and the reason
};

/// What undoing a change needs: the item and the raw lines of the properties the change touched as they
/// stood before it (a property the change added has none). Kept by the store for the undo window and given
/// to `restore`; it holds the old DUE and DTSTART of a repeating reminder that completing moved on.
struct Undo {
    std::filesystem::path file;
    std::string uid;
    std::vector<std::string> names;
    std::vector<IcsText::Original> originals;
};

/// Success gives the change's Undo.
using Change = std::variant<Undo, Failure>;

/// Marks the VTODO with `uid` in `file` (found as IcsText::findTodo finds it; an empty `uid` names the one
/// without UID) done or not done by editing the file's text: done sets STATUS:COMPLETED, COMPLETED (`now` in
/// UTC) and PERCENT-COMPLETE:100; not done sets STATUS:NEEDS-ACTION and removes COMPLETED and
/// PERCENT-COMPLETE. A repeating VTODO made done moves instead to its next occurrence after its DTSTART (or
/// DUE when it has none): DTSTART and DUE move by the same wall-clock amount in the form they had, and a
/// COUNT shrinks by the occurrences passed; when the rule ends before another occurrence, it is completed.
/// When the next occurrence cannot be worked out (a rule libical cannot read or expand, a calendar scale whose
/// months are not reckoned here, none within bounded work, no DTSTART or DUE) nothing changes: `nextUnknown`.
/// Every other byte of the file stays. The file is replaced only while it is still the version read.
Change complete(const std::filesystem::path& file, std::string_view uid, bool done, vorna::Date now,
                const BeforeReplace& beforeReplace = {});

/// Puts back what the change of `undo` replaced, under the same rules; gives the Undo of this restore.
Change restore(const Undo& undo, const BeforeReplace& beforeReplace = {});

/// A new collection: the folder (mode 0750, missing parents made), its "displayname" and the marker
/// ".velmo-kind" ("events" or "reminders"). Fails when the folder exists already, so a user's collection
/// never gets our metadata over its own.
vorna::Status createCollection(const std::filesystem::path& folder, std::string_view displayName, DayKind kind);

}  // namespace IcsWriter
