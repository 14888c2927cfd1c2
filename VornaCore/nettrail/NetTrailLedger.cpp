// NetTrailLedger: which ledger to trust at start, and writing it signed.
#include "VornaCore/nettrail/NetTrailLedger.h"

#include "VornaCore/nettrail/NetTrailFiles.h"

#include <charconv>
#include <string>
#include <system_error>

namespace vorna::NetTrailLedger {

namespace {

/// The start of the day named "yyyy-MM-dd" in `calendar`; absent for any other name.
std::optional<Date> netTrailLedgerDayStart(std::string_view name, const Calendar& calendar) {
    // The length is tested first, so that positions 4 and 7 exist. "2024-03-05" passes, with its
    // numbers at offsets 0, 5 and 8.
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
    int parts[3]{};
    const std::pair<std::size_t, std::size_t> fields[3] = {{0, 4}, {5, 2}, {8, 2}};
    for (int i = 0; i < 3; ++i) {
        const char* begin = name.data() + fields[i].first;
        const char* end = begin + fields[i].second;
        const auto [stop, error] = std::from_chars(begin, end, parts[i]);
        // from_chars stops at the first character that is no digit without calling it an error:
        // "3x" gives 3 with `stop` short of `end`, and this second test refuses it.
        if (error != std::errc() || stop != end) return std::nullopt;
    }
    return calendar.date(parts[0], parts[1], parts[2]);
}

}  // namespace

Loaded load(std::string_view key, bool keyMade, std::optional<Date> enabledAt, Date now, const Calendar& calendar,
            const std::filesystem::path& store) {
    // Both files are examined before either is chosen, because a failed copy counts as tampering
    // even beside a valid main file.
    const auto main = NetTrailFiles::examine<KnownOwners>(NetTrailFiles::known(store));
    const auto copy = NetTrailFiles::examine<KnownOwners>(NetTrailFiles::knownCopy(store));
    const bool mainPresent = main.state != NetTrailFiles::FileState::missing;
    const bool copyPresent = copy.state != NetTrailFiles::FileState::missing;
    const bool mainValid = main.record && main.record->valid(key);
    const bool copyValid = copy.record && copy.record->valid(key);
    // Why a file that is there fails its check.
    const auto failure = [keyMade](const NetTrailFiles::Reading<KnownOwners>& file) {
        // A file without a record has no signature to judge, so damage is named first. With a new
        // key, a failed signature is put down to the lost key.
        if (!file.record) return "is damaged (" + file.problem + ")";
        return std::string(keyMade ? "was signed under a key that is gone" : "does not match its signature");
    };

    Loaded loaded;
    // A new key cannot have signed a file that was already there.
    loaded.tampered = keyMade && (mainPresent || copyPresent);
    if (mainValid) {
        loaded.ledger = *main.record;
        loaded.source = Loaded::Source::main;
        // A copy that is merely missing is no failure: it sets neither `tampered` nor `detail`,
        // and nothing is saved.
        if (copyPresent && !copyValid) {
            loaded.tampered = true;
            loaded.detail = "the known-owners ledger's copy " + failure(copy) + "; written again from the ledger";
            // save signs the ledger it is given, so it gets a copy and `loaded.ledger` stays as it
            // was read.
            KnownOwners ledger = loaded.ledger;
            (void)save(ledger, key, store);
        }
        return loaded;
    }
    // The main file is not valid from here on, so its presence alone means a failed check. With
    // the main file missing, a valid copy and an old key, this stays false and `detail` stays
    // empty.
    loaded.tampered = loaded.tampered || mainPresent || (copyPresent && !copyValid);
    const std::string mainFailure = mainPresent ? "the known-owners ledger " + failure(main) : std::string();
    if (copyValid) {
        loaded.ledger = *copy.record;
        loaded.source = Loaded::Source::copy;
        loaded.detail = mainFailure.empty() ? std::string() : mainFailure + "; its valid copy is used";
    } else {
        std::vector<NetTrailDay> days;
        std::optional<Date> since = enabledAt;
        for (const auto& name : NetTrailFiles::dayList(NetTrailFiles::days(store))) {
            auto day = NetTrailFiles::loadDay(name, store);
            if (!day) continue;
            // `since` can move only backwards: enabled on 10 March with a stored day of 8 March,
            // it becomes the start of 8 March. A day whose name gives no date still goes into the
            // rebuild.
            if (const auto start = netTrailLedgerDayStart(name, calendar); start && (!since || *start < *since)) {
                since = start;
            }
            days.push_back(std::move(*day));
        }
        if (!mainPresent && !copyPresent && days.empty()) {
            loaded.ledger = KnownOwners(now);
            loaded.source = Loaded::Source::fresh;
        } else {
            loaded.ledger = KnownOwners::rebuilt(days, {}, since.value_or(now));
            loaded.source = Loaded::Source::rebuilt;
            // Stored days with neither ledger file also lead to a rebuild, but no check failed
            // then, so there is nothing to report.
            if (mainPresent || copyPresent) {
                std::string failed = mainFailure;
                if (copyPresent) failed += (failed.empty() ? "the known-owners ledger's copy " : ", its copy ") + failure(copy);
                loaded.detail = failed + "; rebuilt from " + std::to_string(days.size()) +
                                " stored days, without the failed files' expected owners (trail expect names them "
                                "again)";
            }
        }
    }
    (void)save(loaded.ledger, key, store);
    return loaded;
}

bool save(KnownOwners& ledger, std::string_view key, const std::filesystem::path& store) {
    // Signing comes before both writes, so the two files carry the same signature.
    ledger.sign(key);
    const bool mainWritten = NetTrailFiles::write(ledger, NetTrailFiles::known(store), store);
    // The copy's write stands on the left of && so that it is tried even when the main file's
    // write failed.
    return NetTrailFiles::write(ledger, NetTrailFiles::knownCopy(store), store) && mainWritten;
}

}  // namespace vorna::NetTrailLedger
