// TrailCollector: its settings, the ledger under the user's key, the day files, and the owner table's reloads.
#include "VornaCore/service/TrailCollector.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/drives/Latency.h"
#include "VornaCore/nettrail/NetTrailBook.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailKey.h"
#include "VornaCore/nettrail/NetTrailLedger.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <utility>

namespace vorna {

// Loads and stores the collector's settings, ledger and day files, and refreshes its owner table
// on a background thread. reloadTable runs one load at a time, and takeTable later picks up the
// finished result on the caller's side; a request made during a load is remembered and served
// after it. loadLedger relies on settings_ from readSettings, and whether it could read the key
// decides if saveLedger writes at all. saveLedger and writeDay skip unchanged data and space out
// unforced writes.
void TrailCollector::reloadTable() {
    if (tableLoading_ && !tableLoading_->done.load()) {
        tableAgain_ = true;
        return;
    }
    // A finished load nobody took yet still has a joinable thread, and assigning over one would
    // terminate the program. Its result is dropped with the old TableLoading.
    if (tableThread_.joinable()) tableThread_.join();
    tableLoading_ = std::make_shared<TableLoading>();
    // The thread gets its own copies of the shared state and the loader, so it does not touch the
    // collector's members.
    tableThread_ = std::thread([loading = tableLoading_, load = options_.ownerTable] {
        auto table = load();
        {
            const std::lock_guard lock(loading->mutex);
            loading->table = std::move(table);
        }
        // Set last, after the table is in place, because takeTable reads the result as soon as it
        // sees this flag.
        loading->done = true;
    });
}

void TrailCollector::takeTable() {
    if (!tableLoading_ || !tableLoading_->done.load()) return;
    {
        const std::lock_guard lock(tableLoading_->mutex);
        // The result replaces the old table even when the load brought none, which is then
        // reported below.
        table_ = std::move(tableLoading_->table);
    }
    tableLoading_.reset();
    // Barely waits, since setting done was the thread's last step.
    tableThread_.join();
    if (!table_) report("owner-table", "network trail: owner table missing");
    // The flag is cleared before the new load starts, so three requests during one load lead to a
    // single further load.
    if (std::exchange(tableAgain_, false)) reloadTable();
}

void TrailCollector::readSettings() {
    settings_ = NetTrailSettings::load(options_.store);
    const Defaults suite(std::string(QueueGuardSettings::suite), *options_.defaultsFolder);
    pollSeconds_ = TrailHostSettings::pollSeconds(&suite);
    // A self-test already running keeps the expectations it was started with; new targets count
    // from the next start.
    targets_ = TrailHostSettings::selfTestTargets(&suite, Latency::hosts(&suite));
}

void TrailCollector::loadLedger(Date now) {
    const auto keyFile = options_.keyFile.empty() ? NetTrailKey::defaultFile(*options_.defaultsFolder) : options_.keyFile;
    const auto key = NetTrailKey::load(keyFile);
    if (!key) {
        // Leaves key_ and the book as they were and keeps saveLedger from writing until a later
        // load reads the key.
        keyRead_ = false;
        report("key", "network trail: ledger key unreadable: " + key.error().message);
        return;
    }
    keyRead_ = true;
    key_ = key->bytes;
    auto loaded = NetTrailLedger::load(key_, key->made, settings_.enabledAt, now, *options_.calendar, options_.store);
    book_->replaceKnown(std::move(loaded.ledger));
    ledgerChanged_ = false;
    // Loading counts as a save, so the next unforced one waits the full ledgerEvery.
    ledgerSaved_ = now;
    if (loaded.tampered) {
        NetTrailMessage message;
        message.type = NetTrailMessage::Kind::tampered;
        send(message);
        // Each finding is an event of its own: a topic of its own has the host tell every one, not the first.
        const std::string what = loaded.detail.empty() ? "the known-owners ledger was changed outside the trail"
                                                        : loaded.detail;
        // The counter is shared with openDay: a tampered ledger followed by a damaged day gives
        // tampered-1, then damaged-day-2.
        report("tampered-" + std::to_string(++findings_), "network trail: " + what);
    }
}

std::optional<NetTrailDay> TrailCollector::openDay(const std::string& name, Date now) {
    auto reading = NetTrailFiles::examineDay(name, options_.store);
    if (reading.state != NetTrailFiles::FileState::damaged) return std::move(reading.record);
    // A new day file takes the damaged one's place; what the damaged one holds stays beside it.
    const auto file = NetTrailFiles::day(name, NetTrailFiles::days(options_.store)).value();
    // Must happen before the new day is written, which goes to the same path.
    const auto aside = NetTrailFiles::keepAside(file, now);
    report("damaged-day-" + std::to_string(++findings_),
           "network trail: the day file " + file.string() + " is damaged (" + reading.problem + "); " +
               (aside ? "kept as " + aside->filename().string() + ", and a new day file begins"
                      : aside.error().message + ", and a new day file replaces it"));
    return std::nullopt;
}

void TrailCollector::saveLedger(Date now, bool force) {
    if (!ledgerChanged_ || !keyRead_) return;
    // While no save time is known, nothing is held back.
    if (!force && ledgerSaved_ && now - *ledgerSaved_ < ledgerEvery) return;
    KnownOwners ledger = book_->known();
    if (!NetTrailLedger::save(ledger, key_, options_.store)) {
        report("ledger", "network trail: known-owners ledger not written");
    }
    book_->replaceKnown(std::move(ledger));
    ledgerChanged_ = false;
    ledgerSaved_ = now;
}

void TrailCollector::writeDay(Date now, bool force) {
    if (!dayChanged_) return;
    if (!force && dayWritten_ && now - *dayWritten_ < dayEvery) return;
    // On failure the change flag and the time stay as they were, so the next call tries again
    // without waiting dayEvery anew.
    if (!storeDay(book_->day())) return;
    dayChanged_ = false;
    dayWritten_ = now;
}

bool TrailCollector::storeDay(const NetTrailDay& day) {
    const auto file = NetTrailFiles::day(day.date, NetTrailFiles::days(options_.store));
    // A date that yields no file path is reported just like a failed write.
    if (file && NetTrailFiles::write(day, *file, options_.store)) return true;
    report("day", "network trail: day " + day.date + " not written");
    return false;
}

}  // namespace vorna
