// DayStore: the app's one link to the user's calendars and reminder lists, a tree of iCalendar files.
#pragma once

#include "Velmo_Day/DayStore/DayStoreTypes.h"
#include "Velmo_Day/DayStore/Vdir.h"
#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/calendar/QuickEntry.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna {
struct AgendaEvent;
struct DayReminder;
}  // namespace vorna

class VdirWatcher;
struct ReminderItem;

/// Tells whether the app may use the calendars, lists them, reads event occurrences and open reminders,
/// adds events and reminders, marks reminders done and back, and reports changes once they have settled.
///
/// Everything is entered on the main thread. Reminder fetches, and the reading of what changed before a
/// settled change is reported, run on a thread of the store's own; the iCalendar library and its
/// parsed-item cache are used by one thread at a time, so an events read waits while that thread is parsing.
class DayStore : public QObject {
    Q_OBJECT

public:
    using Kind = DayKind;
    using Access = DayAccess;
    using Source = DaySource;

    /// The store's own failures.
    enum class Failure {
        nowhere,  ///< no calendar or list that exists and accepts changes, or no access
        gone,     ///< the reminder is not there (any more), or no access
        /// the reminder repeats by a rule whose next occurrence cannot be worked out: marking it done would
        /// end the whole series, so it is left as it is
        nextUnknown,
    };
    /// The user's words for a failure, in the current language.
    static QString description(Failure failure);

    /// Why an add or a completion failed: one of the store's failures, or the file system's own reason.
    struct Error {
        std::optional<Failure> failure;
        std::string message;  ///< the file system's reason when `failure` is none
        /// The failure's description, or for a file-system failure a sentence saying the file was not saved.
        QString description() const;
    };

    /// What the store works on; tests pass their own.
    struct Setup {
        std::filesystem::path root;  ///< the calendar root (DaySettings::calendarRoot)
        /// The user's own addresses, asked on every events read (DaySettings::ownAddresses).
        std::function<std::vector<std::string>()> ownAddresses;
        /// Whether a collection accepts changes; the default asks for write permission. Used on the
        /// fetch thread too.
        Vdir::WritableCheck writable;
        vorna::Clock clock = vorna::Date::now;
        /// The calendar that dates and days are read in; asked anew for each operation, so a change of
        /// the zone is followed.
        std::function<vorna::Calendar()> calendar = vorna::Calendar::current;
    };

    /// While one lives, the store lists the folders once and answers every read from that listing: a reload
    /// asks for the sources, the targets and the events one after another, and listing probes every item.
    /// (Outside one, the store keeps its last listing too, but only while its watcher vouches that nothing
    /// below the root changed since: see `collections`.)
    class SameListing {
    public:
        explicit SameListing(DayStore& store);
        ~SameListing();
        SameListing(const SameListing&) = delete;
        SameListing& operator=(const SameListing&) = delete;

    private:
        DayStore& store_;
    };

    /// The one instance, over the root and addresses of `DaySettings::shared()`; created on first use and
    /// never destroyed.
    static DayStore& shared();

    explicit DayStore(Setup setup, QObject* parent = nullptr);
    ~DayStore() override;

    /// Moves the store to another calendar root (the settings' folder changed) and watches it instead.
    void setRoot(std::filesystem::path root);

    /// The kind's access at this moment: no root folder is unknown, one that cannot be listed refused.
    /// Every operation checks it itself when it runs.
    Access access(Kind kind) const;
    /// Creates the root with a calendar "Календарь" and a list "Напоминания" when it does not exist yet;
    /// `done` then receives the kind's access, on the main thread, after this call has returned.
    void requestAccess(Kind kind, std::function<void(Access)> done);

    /// The calendars or lists, by account, then title; none without access.
    std::vector<Source> sources(Kind kind) const;
    /// Where a new item goes when no target is chosen: the first writable source not in `hidden`, else the
    /// first writable one; none when there is none or without access. (The folder tree has no default
    /// calendar of its own.)
    std::optional<std::string> defaultTarget(Kind kind, const std::set<std::string>& hidden) const;

    /// The event occurrences overlapping [from, to) in the calendars not in `hidden`; none without access or
    /// when every calendar is hidden.
    std::vector<vorna::AgendaEvent> events(vorna::Date from, vorna::Date to, const std::set<std::string>& hidden);
    /// Reads, on the store's thread, what `events` over the same range will need (the collections' kinds and
    /// the shown items with their occurrences), then runs `done` on the main thread; that read then finds it
    /// all parsed. Without access only `done` runs; `done` may be empty.
    void warm(vorna::Date from, vorna::Date to, std::set<std::string> hidden, std::function<void()> done);
    /// Fetches the open reminders of the lists not in `hidden` on the store's thread; `done` receives them on
    /// the main thread, and is never called when another fetch (or `cancelReminders`) came after this one.
    /// Without access `done` receives an empty list at once, and so does the last fetch's answer when nothing
    /// below the root changed since it was made (the same lists, the same zone).
    void reminders(const std::set<std::string>& hidden, std::function<void(std::vector<vorna::DayReminder>)> done);
    /// Drops the answer of the running fetch without starting another.
    void cancelReminders();

    /// Saves the draft into the source `target`, or into `defaultTarget` with nothing hidden when none.
    /// A target that is gone or read-only fails with `nowhere`; it does not fall back to the default.
    std::optional<Error> add(const vorna::QuickEntry::Draft& draft, const std::optional<std::string>& target);
    /// Marks the reminder `id` done or, with `done` false, not done. Undoing the latest completion puts back
    /// exactly what it changed (for a repeating reminder, the due date it moved on from). A repeating reminder
    /// whose next occurrence cannot be worked out is refused with `nextUnknown`, its file untouched.
    std::optional<Error> complete(const std::string& id, bool done);

    /// Opens the calendar root in the file manager: where access is decided on this system.
    void openPrivacy(Kind kind) const;

    /// Run once the folders have been quiet for a moment after a change (and, where the watcher vouches for
    /// the tree, once the store has read what changed); the day model sets it to its reload.
    void setChanged(std::function<void()> hook);

private:
    /// A file-system failure, its reason written to the log.
    static Error fileError(std::string message);
    struct Library;
    struct Located {
        std::filesystem::path file;
        std::string uid;
    };
    struct Completion;

    using Listing = std::shared_ptr<const std::vector<VdirCollection>>;
    /// The collections, watched from now on. The last listing is given again while the watcher has seen
    /// nothing since it was made (its queue read first), watches the whole tree and the tree is one only this
    /// machine changes; the store's own writes, a new root, a lost queue or a folder it cannot watch end it.
    Listing collections() const;
    /// The listing `collections` would give again without listing; none when it would list.
    Listing keptListing() const;
    /// The watcher's mark under which `listing` holds, when it is the kept one (see IcsLibrary).
    std::optional<std::uint64_t> quietFor(const Listing& listing) const;
    /// The watcher's settled report: with a watcher that vouches for the tree, the store lists it, reads
    /// what changed and works out the last range read on its own thread first, so that the reload that
    /// follows finds all that kept; then `changed` runs.
    void settled();
    /// The store wrote into the tree: the next read lists it anew, whatever the watcher has seen by then.
    void wrote();
    std::optional<Located> locate(const std::string& id);

    void watchRoot();

    Setup setup_;
    std::unique_ptr<Library> library_;
    VdirWatcher* watcher_ = nullptr;
    /// `SameListing`s alive, and their listing once made.
    int sameListings_ = 0;
    mutable Listing listed_;
    /// The last listing and the watcher's generation from before it was made.
    struct Kept {
        Listing collections;
        std::uint64_t generation = 0;
    };
    mutable std::optional<Kept> kept_;
    /// The last events read, which `settled` prepares again.
    struct Read {
        vorna::Date from;
        vorna::Date to;
        std::set<std::string> hidden;
    };
    std::optional<Read> lastRead_;
    /// The last fetch made under a watcher's mark, for `reminders` to give again while the mark stands.
    struct Fetched {
        std::uint64_t mark = 0;
        std::set<std::string> hidden;
        std::string zone;
        std::shared_ptr<const std::vector<ReminderItem>> items;
    };
    std::optional<Fetched> fetched_;
    /// Hands a fetch's reminders to `done`, unless another fetch came after it (`ticket`).
    void deliver(std::int64_t ticket, const std::shared_ptr<const std::vector<ReminderItem>>& items,
                 const std::function<void(std::vector<vorna::DayReminder>)>& done);
    /// Events reads made under a watcher's mark, the latest first, for `events` to give again while the mark
    /// stands.
    struct Answered {
        std::uint64_t mark = 0;
        vorna::Date from;
        vorna::Date to;
        std::set<std::string> hidden;
        std::string zone;
        std::vector<std::string> own;
        std::shared_ptr<const std::vector<vorna::AgendaEvent>> events;
    };
    static constexpr std::size_t keptAnswers = 4;
    std::vector<Answered> answered_;
    std::function<void()> changed_;
    std::int64_t reading_ = 0;
    /// Where the reminders of the latest delivered fetch live, and that fetch's answer.
    std::map<std::string, Located> located_;
    std::shared_ptr<const std::vector<ReminderItem>> locatedFrom_;
    /// What undoing the latest completion needs.
    std::unique_ptr<Completion> lastCompletion_;
};
