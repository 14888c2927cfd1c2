// DayStore: access, sources, reads and writes over the calendar folders, the fetch thread and change reports.
#include "Velmo_Day/DayStore/DayStore.h"

#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayStore/IcsLibrary.h"
#include "Velmo_Day/DayStore/IcsWriter.h"
#include "Velmo_Day/DayStore/VdirWatcher.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/calendar/QuickEntry.h"

#include <QDesktopServices>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <mutex>

namespace {

namespace fs = std::filesystem;

/// Folder names of the collections made on asking for access; the titles the user sees are translated.
constexpr const char* calendarFolder = "calendar";
constexpr const char* listFolder = "reminders";

/// The listing's probe: the kinds from the library's parsed items.
Vdir::KindProbe cachedKinds(IcsLibrary& ics, std::optional<std::uint64_t> quiet) {
    return [&ics, quiet](const fs::path& item, const vorna::Files::Identity& identity) {
        return ics.kinds(item, identity, quiet);
    };
}

/// Whether the watcher sees every change of the tree, so that a listing may be kept.
bool vouches(const VdirWatcher& watcher) { return watcher.watching() && watcher.complete() && watcher.local(); }

bool holds(const VdirCollection& collection, DayKind kind) {
    return kind == DayKind::events ? collection.events : collection.reminders;
}

}  // namespace

/// The one iCalendar library of the store and the lock that keeps it to one thread at a time; the
/// writer's operations use libical too and take the same lock.
struct DayStore::Library {
    std::mutex mutex;
    IcsLibrary ics;
    /// Reminder fetches, one after another.
    vorna::Executor::SerialQueue fetches{"velmo.day.store"};
};

/// The latest completion and how to undo it.
struct DayStore::Completion {
    std::string id;
    IcsWriter::Undo undo;
};

QString DayStore::description(Failure failure) {
    switch (failure) {
    case Failure::nowhere:
        return tr("Календарь или список больше не найден.");
    case Failure::gone:
        return tr("Напоминание больше не найдено.");
    case Failure::nextUnknown:
        return tr("Следующий повтор этого напоминания вычислить нельзя, файл оставлен как был.");
    }
    return {};
}

QString DayStore::Error::description() const {
    // The file system's reason is in English and names the user's paths: people read a sentence in their
    // language, the reason goes to the log where the error is made (`fileError`).
    return failure ? DayStore::description(*failure) : tr("Файл календаря не удалось сохранить.");
}

DayStore::Error DayStore::fileError(std::string message) {
    qWarning("velmo-day: %s", message.c_str());
    return Error{std::nullopt, std::move(message)};
}

DayStore& DayStore::shared() {
    static DayStore* const instance = [] {
        DaySettings& settings = DaySettings::shared();
        Setup setup;
        setup.root = settings.calendarRoot();
        setup.ownAddresses = [&settings] { return settings.ownAddresses(); };
        return new DayStore(std::move(setup));
    }();
    return *instance;
}

DayStore::DayStore(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), library_(std::make_unique<Library>()) {
    watchRoot();
}

void DayStore::watchRoot() {
    delete watcher_;
    watcher_ = new VdirWatcher(setup_.root, VdirWatcher::defaultSettle, this);
    connect(watcher_, &VdirWatcher::changed, this, &DayStore::settled);
}

void DayStore::setRoot(std::filesystem::path root) {
    // Fetches took their root when they started, so a running one finishes on the old folder; its answer is
    // dropped by the ticket of the reload that follows.
    setup_.root = std::move(root);
    located_.clear();
    locatedFrom_.reset();
    kept_.reset();
    fetched_.reset();
    answered_.clear();
    watchRoot();
}

DayStore::~DayStore() {
    // Waits for a running fetch; its answer was posted to this object and goes with it.
    library_.reset();
}

DayStore::SameListing::SameListing(DayStore& store) : store_(store) { ++store_.sameListings_; }

DayStore::SameListing::~SameListing() {
    if (--store_.sameListings_ == 0) store_.listed_.reset();
}

DayStore::Listing DayStore::keptListing() const {
    if (listed_) return listed_;
    if (!kept_) return nullptr;
    // A change made before this moment is in the watcher's queue by now: the kernel queues it within the call
    // that makes it.
    watcher_->drain();
    if (!vouches(*watcher_) || watcher_->generation() != kept_->generation) {
        kept_.reset();
        return nullptr;
    }
    // A file system mounted read-only again changes no folder the watcher sees: write access is asked anew
    // (a few calls, one per collection).
    const std::vector<VdirCollection>& kept = *kept_->collections;
    const auto stale = [&](const VdirCollection& c) { return Vdir::writable(c.folder, setup_.writable) != c.source.writable; };
    if (std::any_of(kept.begin(), kept.end(), stale)) {
        auto renewed = std::make_shared<std::vector<VdirCollection>>(kept);
        for (VdirCollection& collection : *renewed) collection.source.writable = Vdir::writable(collection.folder, setup_.writable);
        kept_->collections = std::move(renewed);
    }
    return kept_->collections;
}

DayStore::Listing DayStore::collections() const {
    Listing listing = keptListing();
    if (!listing) {
        watcher_->watch();
        watcher_->drain();
        // Taken before listing: a change while the folders are listed moves the generation on.
        const std::uint64_t generation = watcher_->generation();
        const bool keep = vouches(*watcher_);
        {
            std::lock_guard lock(library_->mutex);
            listing = std::make_shared<const std::vector<VdirCollection>>(Vdir::collections(
                setup_.root, setup_.writable, cachedKinds(library_->ics, keep ? std::optional(generation) : std::nullopt)));
        }
        if (keep) kept_ = Kept{listing, generation};
    }
    if (sameListings_ > 0) listed_ = listing;
    return listing;
}

std::optional<std::uint64_t> DayStore::quietFor(const Listing& listing) const {
    if (kept_ && listing && kept_->collections == listing) return kept_->generation;
    return std::nullopt;
}

void DayStore::settled() {
    watcher_->drain();
    if (!lastRead_ || !vouches(*watcher_)) {
        if (changed_) changed_();
        return;
    }
    const std::uint64_t mark = watcher_->generation();
    library_->fetches.submit([this, library = library_.get(), mark, read = *lastRead_, calendar = setup_.calendar(),
                              root = setup_.root, writable = setup_.writable] {
        Listing listing;
        {
            std::lock_guard lock(library->mutex);
            listing = std::make_shared<const std::vector<VdirCollection>>(
                Vdir::collections(root, writable, cachedKinds(library->ics, mark)));
            std::vector<VdirCollection> shown = *listing;
            std::erase_if(shown, [&](const VdirCollection& c) { return !c.events || read.hidden.contains(c.source.id); });
            library->ics.prepare(shown, read.from, read.to, calendar, mark);
        }
        QMetaObject::invokeMethod(
            this,
            [this, listing, mark] {
                // Marks of another watcher (a new root) never match.
                watcher_->drain();
                if (vouches(*watcher_) && watcher_->generation() == mark) kept_ = Kept{listing, mark};
                if (changed_) changed_();
            },
            Qt::QueuedConnection);
    });
}

void DayStore::wrote() {
    kept_.reset();
    listed_.reset();
    fetched_.reset();
    answered_.clear();
}

DayStore::Access DayStore::access(Kind) const {
    // Both kinds live in the same folders, so they share one access.
    return Vdir::access(setup_.root);
}

void DayStore::requestAccess(Kind kind, std::function<void(Access)> done) {
    std::error_code error;
    if (!fs::exists(setup_.root, error) && !error) {
        std::lock_guard lock(library_->mutex);
        const std::pair<const char*, Kind> made[] = {{calendarFolder, Kind::events}, {listFolder, Kind::reminders}};
        for (const auto& [folder, madeKind] : made) {
            const QString title = madeKind == Kind::events ? tr("Календарь") : tr("Напоминания");
            const auto status = IcsWriter::createCollection(setup_.root / folder, title.toStdString(), madeKind);
            if (!status) qWarning("cannot create a calendar collection: %s", status.error().message.c_str());
        }
    }
    wrote();
    watcher_->watch();
    QMetaObject::invokeMethod(
        this, [this, kind, done = std::move(done)] { done(access(kind)); }, Qt::QueuedConnection);
}

std::vector<DayStore::Source> DayStore::sources(Kind kind) const {
    if (access(kind) != Access::granted) return {};
    std::vector<Source> result;
    for (const VdirCollection& collection : *collections()) {
        if (holds(collection, kind)) result.push_back(collection.source);
    }
    return result;
}

std::optional<std::string> DayStore::defaultTarget(Kind kind, const std::set<std::string>& hidden) const {
    std::vector<Source> writable = sources(kind);
    std::erase_if(writable, [](const Source& source) { return !source.writable; });
    if (writable.empty()) return std::nullopt;
    const auto visible = std::find_if(writable.begin(), writable.end(),
                                      [&](const Source& source) { return !hidden.contains(source.id); });
    return visible != writable.end() ? visible->id : writable.front().id;
}

void DayStore::warm(vorna::Date from, vorna::Date to, std::set<std::string> hidden, std::function<void()> done) {
    if (access(Kind::events) != Access::granted) {
        if (done) QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        return;
    }
    library_->fetches.submit([this, library = library_.get(), from, to, hidden = std::move(hidden),
                              calendar = setup_.calendar(), root = setup_.root, writable = setup_.writable,
                              done = std::move(done)] {
        {
            std::lock_guard lock(library->mutex);
            std::vector<VdirCollection> shown = Vdir::collections(root, writable, cachedKinds(library->ics, std::nullopt));
            std::erase_if(shown, [&](const VdirCollection& c) { return !c.events || hidden.contains(c.source.id); });
            library->ics.prepare(shown, from, to, calendar, std::nullopt);
        }
        if (done) QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
    });
}

std::vector<vorna::AgendaEvent> DayStore::events(vorna::Date from, vorna::Date to,
                                                 const std::set<std::string>& hidden) {
    if (access(Kind::events) != Access::granted) return {};
    lastRead_ = Read{from, to, hidden};
    const Listing listing = collections();
    std::vector<VdirCollection> shown = *listing;
    std::erase_if(shown, [&](const VdirCollection& c) { return !c.events || hidden.contains(c.source.id); });
    if (shown.empty()) return {};
    const vorna::Calendar calendar = setup_.calendar();
    const std::vector<std::string> own = setup_.ownAddresses ? setup_.ownAddresses() : std::vector<std::string>{};
    const std::optional<std::uint64_t> quiet = quietFor(listing);
    // Nothing below the root changed since the same range was read in the same zone: its answer stands (paging
    // back and forth between months reads the same few ranges again).
    const auto same = [&](const Answered& answer) {
        return quiet && answer.mark == *quiet && answer.from == from && answer.to == to && answer.hidden == hidden &&
               answer.zone == calendar.zoneId() && answer.own == own;
    };
    if (const auto found = std::find_if(answered_.begin(), answered_.end(), same); found != answered_.end()) {
        std::rotate(answered_.begin(), found, found + 1);
        return *answered_.front().events;
    }
    auto events = std::make_shared<const std::vector<vorna::AgendaEvent>>([&] {
        std::lock_guard lock(library_->mutex);
        return library_->ics.events(shown, from, to, calendar, own, quiet);
    }());
    if (quiet) {
        if (answered_.size() == keptAnswers) answered_.pop_back();
        answered_.insert(answered_.begin(), Answered{*quiet, from, to, hidden, calendar.zoneId(), own, events});
    }
    return *events;
}

void DayStore::reminders(const std::set<std::string>& hidden,
                         std::function<void(std::vector<vorna::DayReminder>)> done) {
    const std::int64_t ticket = ++reading_;
    if (access(Kind::reminders) != Access::granted) {
        done({});
        return;
    }
    watcher_->watch();
    const vorna::Calendar calendar = setup_.calendar();
    const Listing listed = keptListing();
    const std::optional<std::uint64_t> quiet = quietFor(listed);
    // Nothing below the root changed since the last fetch of the same lists in the same zone: its answer
    // stands (a month paged to fetches the same reminders again), handed over at once, so that a reload finds
    // everything it asked for in one turn of the event loop and the views refresh and draw once.
    if (quiet && fetched_ && fetched_->mark == *quiet && fetched_->hidden == hidden && fetched_->zone == calendar.zoneId()) {
        deliver(ticket, fetched_->items, done);
        return;
    }
    // Listing the folders asks the parsed-item cache too, so a listing to be made waits for its turn on the
    // fetch thread instead of blocking the main thread behind a running fetch.
    library_->fetches.submit([this, library = library_.get(), hidden, ticket, done = std::move(done), listed, quiet,
                              calendar, root = setup_.root, writable = setup_.writable] {
        auto items = std::make_shared<std::vector<ReminderItem>>();
        {
            std::lock_guard lock(library->mutex);
            IcsLibrary& ics = library->ics;
            std::vector<VdirCollection> shown =
                listed ? *listed : Vdir::collections(root, writable, cachedKinds(ics, std::nullopt));
            std::erase_if(shown, [&](const VdirCollection& c) { return !c.reminders || hidden.contains(c.source.id); });
            if (!shown.empty()) *items = ics.reminders(shown, calendar, quiet);
        }
        QMetaObject::invokeMethod(
            this,
            [this, ticket, done, hidden, quiet, zone = calendar.zoneId(),
             items = std::shared_ptr<const std::vector<ReminderItem>>(std::move(items))] {
                if (quiet) fetched_ = Fetched{*quiet, hidden, zone, items};
                deliver(ticket, items, done);
            },
            Qt::QueuedConnection);
    });
}

void DayStore::deliver(std::int64_t ticket, const std::shared_ptr<const std::vector<ReminderItem>>& items,
                       const std::function<void(std::vector<vorna::DayReminder>)>& done) {
    if (ticket != reading_) return;
    // The same answer given again leaves where its reminders live as it was.
    if (items != locatedFrom_) {
        located_.clear();
        for (const ReminderItem& item : *items) located_[item.reminder.id] = Located{item.file, item.uid};
        locatedFrom_ = items;
    }
    std::vector<vorna::DayReminder> reminders;
    reminders.reserve(items->size());
    for (const ReminderItem& item : *items) reminders.push_back(item.reminder);
    done(std::move(reminders));
}

void DayStore::cancelReminders() { ++reading_; }

std::optional<DayStore::Error> DayStore::add(const vorna::QuickEntry::Draft& draft,
                                             const std::optional<std::string>& target) {
    const Kind kind = std::holds_alternative<vorna::QuickEntry::EventDraft>(draft) ? Kind::events : Kind::reminders;
    const Error nowhere{Failure::nowhere, {}};
    if (access(kind) != Access::granted) return nowhere;
    const std::optional<std::string> id = target ? target : defaultTarget(kind, {});
    if (!id) return nowhere;
    const Listing all = collections();
    const auto collection = std::find_if(all->begin(), all->end(), [&](const VdirCollection& c) {
        return c.source.id == *id && holds(c, kind) && c.source.writable;
    });
    if (collection == all->end()) return nowhere;

    const vorna::Calendar calendar = setup_.calendar();
    const vorna::Date now = setup_.clock();
    std::lock_guard lock(library_->mutex);
    const auto written =
        kind == Kind::events
            ? IcsWriter::addEvent(collection->folder, std::get<vorna::QuickEntry::EventDraft>(draft), calendar, now)
            : IcsWriter::addReminder(collection->folder, std::get<vorna::QuickEntry::ReminderDraft>(draft), calendar,
                                     now);
    wrote();
    if (!written) return fileError(written.error().message);
    return std::nullopt;
}

std::optional<DayStore::Located> DayStore::locate(const std::string& id) {
    if (const auto found = located_.find(id); found != located_.end()) return found->second;
    // A reminder this store has not delivered yet: read the lists now.
    const Listing listing = collections();
    std::vector<VdirCollection> lists = *listing;
    std::erase_if(lists, [](const VdirCollection& c) { return !c.reminders; });
    const vorna::Calendar calendar = setup_.calendar();
    std::lock_guard lock(library_->mutex);
    for (const ReminderItem& item : library_->ics.reminders(lists, calendar, quietFor(listing))) {
        if (item.reminder.id == id) return Located{item.file, item.uid};
    }
    return std::nullopt;
}

std::optional<DayStore::Error> DayStore::complete(const std::string& id, bool done) {
    const Error gone{Failure::gone, {}};
    if (access(Kind::reminders) != Access::granted) return gone;

    IcsWriter::Change change;
    if (!done && lastCompletion_ && lastCompletion_->id == id) {
        std::lock_guard lock(library_->mutex);
        change = IcsWriter::restore(lastCompletion_->undo);
    } else {
        const auto located = locate(id);
        if (!located) return gone;
        std::lock_guard lock(library_->mutex);
        change = IcsWriter::complete(located->file, located->uid, done, setup_.clock());
    }
    wrote();

    if (const auto* failure = std::get_if<IcsWriter::Failure>(&change)) {
        switch (failure->cause) {
        case IcsWriter::Failure::Cause::gone:
            return gone;
        case IcsWriter::Failure::Cause::nextUnknown:
            return Error{Failure::nextUnknown, {}};
        case IcsWriter::Failure::Cause::failed:
            break;
        }
        return fileError(failure->message);
    }
    if (done) {
        lastCompletion_ = std::make_unique<Completion>(Completion{id, std::get<IcsWriter::Undo>(std::move(change))});
    } else if (lastCompletion_ && lastCompletion_->id == id) {
        lastCompletion_.reset();
    }
    return std::nullopt;
}

void DayStore::openPrivacy(Kind) const {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(setup_.root.string())));
}

void DayStore::setChanged(std::function<void()> hook) { changed_ = std::move(hook); }
