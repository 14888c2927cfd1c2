// HDDWatch: busy and due tests and the update that forgets departed disks and links readings.
#include "VornaCore/drives/HDDWatch.h"

#include <algorithm>

namespace vorna {

// Remembers, by disk id, the last try, activity count and reading. A disk is busy when its
// activity differs from the stored count, so busy must be asked before update overwrites that
// count with the same units. An unknown count on either side means not busy.
bool HDDWatch::busy(const HDDHealth::Unit& unit) const {
    const auto seen = lastActivity.find(unit.id);
    return unit.activity && seen != lastActivity.end() && seen->second != *unit.activity;
}

bool HDDWatch::due(const HDDHealth::Unit& unit, Date now) const {
    const auto tried = lastTry.find(unit.id);
    // A disk without a recorded try is due at once; a gap of exactly 3600 is enough.
    return tried == lastTry.end() || now - tried->second >= interval;
}

HDDWatch::Update HDDWatch::update(const std::vector<HDDHealth::Unit>& units, const std::vector<HDDHealth>& newReadings,
                                  const std::set<std::string>& tried, Date now) {
    const auto present = [&](const std::string& id) {
        return std::any_of(units.begin(), units.end(), [&](const auto& unit) { return unit.id == id; });
    };
    std::erase_if(lastTry, [&](const auto& entry) { return !present(entry.first); });
    std::erase_if(lastActivity, [&](const auto& entry) { return !present(entry.first); });
    std::erase_if(readings, [&](const auto& entry) { return !present(entry.first); });
    for (const auto& unit : units) {
        // Follows the tries, not the readings, so a failed read also has to wait out the interval.
        if (tried.contains(unit.id)) lastTry[unit.id] = now;
        if (unit.activity) lastActivity[unit.id] = *unit.activity;
    }
    for (auto reading : newReadings) {
        if (const auto stored = readings.find(reading.id); stored != readings.end()) {
            // Must happen before the stored reading is replaced below, or the growth tests would
            // lose their earlier counts.
            reading.reallocatedBefore = stored->second.reallocated;
            reading.crcErrorsBefore = stored->second.crcErrors;
        }
        readings.insert_or_assign(reading.id, std::move(reading));
    }
    Update answer;
    // Both lists follow the order of `units`, and each unit lands in exactly one.
    for (const auto& unit : units) {
        if (const auto stored = readings.find(unit.id); stored != readings.end()) {
            answer.readings.push_back(stored->second);
        } else {
            answer.waiting.push_back(unit.name);
        }
    }
    return answer;
}

}  // namespace vorna
