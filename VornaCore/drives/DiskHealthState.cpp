// DiskHealthState: the update rules (worse at once, better after a week, counters every six hours) and the file.
#include "VornaCore/drives/DiskHealthState.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <algorithm>

namespace vorna {

namespace {

// Remembers each drive's health between readings and decides when a change is worth an event. The
// update compares every judged drive with its stored record, found by verdict id, raises at most
// one event for it and then moves the record forward. A worse level is taken at once, while a
// better level or a lower counter must last a week of complete readings. The stored counters are
// the baseline that growth is measured from, so they rise only when an event is raised. The rest
// turns the records into JSON and back, so the state has to be loaded before an update and saved
// after it for the memory to last.
constexpr Json::CaseNames<DiskLevel, 3> levelNames = {
    {{DiskLevel::ok, "ok"}, {DiskLevel::watch, "watch"}, {DiskLevel::fail, "fail"}}};

// Says which value wins when a counter is already stored: the larger after an event, the stored
// one when nothing was told, the smaller once an improvement is accepted.
enum class Merge { larger, kept, smaller };

// A counter not stored yet is added in all three modes, and one that is stored but missing from
// the reading stays as it was.
void merge(std::map<std::string, std::uint64_t>& into, const std::map<std::string, std::uint64_t>& counts, Merge how) {
    for (const auto& [key, value] : counts) {
        const auto [entry, added] = into.emplace(key, value);
        if (added) continue;
        if (how == Merge::larger) entry->second = std::max(entry->second, value);
        if (how == Merge::smaller) entry->second = std::min(entry->second, value);
    }
}

}  // namespace

// A first sight stores the drive and tells only of a level other than ok. A known drive goes
// through three steps whose order matters: compare with the old baseline, merge the counters, then
// settle the level.
std::vector<DiskHealthEvent> DiskHealthState::update(const std::vector<DiskVerdict>& verdicts, Date now) {
    std::vector<DiskHealthEvent> events;
    for (const auto& verdict : verdicts) {
        // Without a steady level the reading proves nothing, so the stored record, including a
        // running wait for improvement, stays untouched.
        if (!verdict.steady) continue;
        const DiskLevel steady = *verdict.steady;
        std::map<std::string, std::uint64_t> counts;
        for (const auto& [counter, value] : verdict.counts) counts[std::string(DiskVerdict::counterName(counter))] = value;
        const int step = verdict.wearStep();
        const auto known = disks.find(verdict.id);
        if (known == disks.end()) {
            Disk disk{.level = steady, .counts = counts, .wearStep = step};
            if (steady != DiskLevel::ok) {
                disk.told = now;
                events.push_back({.disk = verdict, .wearCrossed = step > 0 ? std::optional(step) : std::nullopt});
            }
            disks.emplace(verdict.id, std::move(disk));
            continue;
        }
        Disk& disk = known->second;
        const DiskLevel old = disk.level;
        // Only a step above the highest one remembered counts: from 80 to 90 is a crossing, a
        // repeated 90 is not.
        const std::optional<int> crossed = disk.wearStep < step ? std::optional(step) : std::nullopt;
        std::vector<DiskHealthEvent::Change> grown;
        for (const auto counter : DiskVerdict::allCounters) {
            const auto fresh = verdict.counts.find(counter);
            const auto stored = disk.counts.find(std::string(DiskVerdict::counterName(counter)));
            // Growth needs a value on both sides. A counter that appears for the first time only
            // becomes a baseline, so a drive that starts to report 12 does not look like a rise
            // from 0.
            if (fresh == verdict.counts.end() || stored == disk.counts.end() || stored->second >= fresh->second) continue;
            grown.push_back({.counter = counter, .from = stored->second, .to = fresh->second});
        }
        const bool recentlyTold = disk.told && now - *disk.told < countersEvery;
        // A worse level or a wear crossing is told at once; only plain counter growth waits until
        // six hours after the last event.
        if (steady > old || crossed || (!grown.empty() && !recentlyTold)) {
            events.push_back({.disk = verdict, .grown = grown, .wearCrossed = crossed});
            merge(disk.counts, counts, Merge::larger);
            disk.told = now;
        } else {
            // Keeping the old baseline lets silent growth add up. With 5 stored and 8 read an hour
            // after an event, 5 stays, and a reading of 9 after the six hours is told as 5 to 9.
            merge(disk.counts, counts, Merge::kept);
        }
        // Runs after the merge, which never lowers a stored value here, so a counter that fell
        // still shows as lower than its record.
        const bool lower = std::any_of(counts.begin(), counts.end(), [&](const auto& entry) {
            const auto stored = disk.counts.find(entry.first);
            return stored != disk.counts.end() && entry.second < stored->second;
        });
        disk.wearStep = std::max(disk.wearStep, step);
        // Nothing improved, so the level is taken as read and any wait for improvement starts
        // over.
        if (steady >= old && !lower) {
            disk.level = steady;
            disk.betterSince.reset();
            continue;
        }
        // Until the wait is over the worse of the two levels stands, even if only a counter fell.
        disk.level = steady < old ? old : steady;
        // A reading with missing values may look better just because the bad one is absent, so it
        // neither starts nor ends the wait.
        if (!verdict.complete) continue;
        if (!disk.betterSince) disk.betterSince = now;
        if (now - *disk.betterSince >= betterAfter) {
            disk.level = steady;
            // Lowers the baseline to the accepted values, so a later rise is measured from them
            // and not from the old peak.
            merge(disk.counts, counts, Merge::smaller);
            disk.betterSince.reset();
        }
    }
    return events;
}

DiskHealthState DiskHealthState::load(const std::string& name, const std::filesystem::path& store) {
    const auto json = VornaStore::readJSON(store / name);
    if (!json) return {};
    // A file that does not decode counts as no memory: each drive is then new to the next update,
    // and those not ok are told again.
    return fromJson(*json).value_or(DiskHealthState{});
}

DiskHealthState DiskHealthState::load(const std::string& name) { return load(name, VornaStore::directory()); }

void DiskHealthState::save(const std::string& name, const std::filesystem::path& store) const {
    (void)VornaStore::writeJSON(toJson(), store / name);
}

void DiskHealthState::save(const std::string& name) const { save(name, VornaStore::directory()); }

nlohmann::json DiskHealthState::toJson() const {
    auto entries = nlohmann::json::object();
    for (const auto& [id, disk] : disks) {
        nlohmann::json entry = {{"level", Json::encodeEnum(disk.level, levelNames)},
                                {"counts", disk.counts},
                                {"wearStep", disk.wearStep}};
        Json::put(entry, "told", disk.told, Json::DateForm::iso8601);
        Json::put(entry, "betterSince", disk.betterSince, Json::DateForm::iso8601);
        entries[id] = std::move(entry);
    }
    // nlohmann reads a list of pairs that each begin with a string as an object, so this yields
    // one key, "disks", and not an array.
    return {{"disks", std::move(entries)}};
}

std::optional<DiskHealthState> DiskHealthState::fromJson(const nlohmann::json& json) {
    const auto entries = Json::get<nlohmann::json>(json, "disks");
    if (!entries || !entries->is_object()) return std::nullopt;
    DiskHealthState state;
    for (const auto& [id, entry] : entries->items()) {
        const auto level = entry.is_object() && entry.contains("level")
                               ? Json::decodeEnum(entry["level"], levelNames) : std::nullopt;
        auto counts = Json::get<std::map<std::string, std::uint64_t>>(entry, "counts");
        const auto wearStep = Json::get<int>(entry, "wearStep");
        // One bad entry rejects the whole state; a partly loaded memory would treat the dropped
        // drives as new.
        if (!level || !counts || !wearStep) return std::nullopt;
        Disk disk{.level = *level, .counts = std::move(*counts), .wearStep = *wearStep};
        if (!Json::readOptionalDate(entry, "told", Json::DateForm::iso8601, disk.told) ||
            !Json::readOptionalDate(entry, "betterSince", Json::DateForm::iso8601, disk.betterSince)) {
            return std::nullopt;
        }
        state.disks.emplace(id, std::move(disk));
    }
    return state;
}

}  // namespace vorna
