// NetTrailLedger: which ledger to trust at start, and writing it signed.
#include "VornaCore/nettrail/NetTrailLedger.h"

#include "VornaCore/nettrail/NetTrailFiles.h"

#include <charconv>
#include <system_error>

namespace vorna::NetTrailLedger {

namespace {

/// The start of the day named "yyyy-MM-dd" in `calendar`; absent for any other name.
std::optional<Date> netTrailLedgerDayStart(std::string_view name, const Calendar& calendar) {
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
    int parts[3]{};
    const std::pair<std::size_t, std::size_t> fields[3] = {{0, 4}, {5, 2}, {8, 2}};
    for (int i = 0; i < 3; ++i) {
        const char* begin = name.data() + fields[i].first;
        const char* end = begin + fields[i].second;
        const auto [stop, error] = std::from_chars(begin, end, parts[i]);
        if (error != std::errc() || stop != end) return std::nullopt;
    }
    return calendar.date(parts[0], parts[1], parts[2]);
}

}  // namespace

Loaded load(std::string_view key, bool keyMade, std::optional<Date> enabledAt, Date now, const Calendar& calendar,
            const std::filesystem::path& store) {
    const auto mainFile = NetTrailFiles::known(store);
    const auto copyFile = NetTrailFiles::knownCopy(store);
    std::error_code ignored;
    const bool mainPresent = std::filesystem::exists(mainFile, ignored);
    const bool copyPresent = std::filesystem::exists(copyFile, ignored);
    const auto main = NetTrailFiles::read<KnownOwners>(mainFile);
    const auto copy = NetTrailFiles::read<KnownOwners>(copyFile);

    Loaded loaded;
    loaded.tampered = keyMade && (mainPresent || copyPresent);
    if (main && main->valid(key)) {
        loaded.ledger = *main;
        loaded.source = Loaded::Source::main;
        return loaded;
    }
    loaded.tampered = loaded.tampered || mainPresent;
    if (copy && copy->valid(key)) {
        loaded.ledger = *copy;
        loaded.source = Loaded::Source::copy;
    } else {
        std::vector<NetTrailDay> days;
        std::optional<Date> since = enabledAt;
        for (const auto& name : NetTrailFiles::dayList(NetTrailFiles::days(store))) {
            auto day = NetTrailFiles::loadDay(name, store);
            if (!day) continue;
            if (const auto start = netTrailLedgerDayStart(name, calendar); start && (!since || *start < *since)) {
                since = start;
            }
            days.push_back(std::move(*day));
        }
        if (!mainPresent && !copyPresent && days.empty()) {
            loaded.ledger = KnownOwners(now);
            loaded.source = Loaded::Source::fresh;
        } else {
            std::vector<std::string> expected;
            if (main) expected = main->expected;
            else if (copy) expected = copy->expected;
            loaded.ledger = KnownOwners::rebuilt(days, std::move(expected), since.value_or(now));
            loaded.source = Loaded::Source::rebuilt;
        }
    }
    (void)save(loaded.ledger, key, store);
    return loaded;
}

bool save(KnownOwners& ledger, std::string_view key, const std::filesystem::path& store) {
    ledger.sign(key);
    const bool mainWritten = NetTrailFiles::write(ledger, NetTrailFiles::known(store), store);
    return NetTrailFiles::write(ledger, NetTrailFiles::knownCopy(store), store) && mainWritten;
}

}  // namespace vorna::NetTrailLedger
