// Battery: power_supply attributes turned into the battery record and the charger's input power.
#include "VornaCore/sampling/Battery.h"

#include "VornaCore/base/PseudoFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <vector>

namespace vorna::Sensors {

namespace {

namespace fs = std::filesystem;

// One folder below the power_supply class. Nothing is cached: each call reads the attribute again,
// so a value that must stay consistent within a calculation is read once and kept.
struct Supply {
    std::string folder;
    std::string type;

    std::optional<std::string> text(const char* attribute) const {
        return PseudoFile::readValue(folder + "/" + attribute);
    }
    std::optional<std::int64_t> number(const char* attribute) const {
        return PseudoFile::readInteger(folder + "/" + attribute);
    }
};

// The first usable battery in name order, and every other supply except a UPS.
struct Supplies {
    std::optional<Supply> battery;
    std::vector<Supply> adapters;
};

Supplies supplies(const std::string& root) {
    const std::string classFolder = PseudoFile::below(root, "sys", "class/power_supply");
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(classFolder, error);
    // The error code overloads keep a missing or unreadable folder from throwing; the loop then
    // ends with the names found so far.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        names.push_back(entries->path().filename().string());
    }
    // Directory order is unspecified. Sorting makes the choice of the first battery repeatable,
    // with BAT0 ahead of BAT1.
    std::sort(names.begin(), names.end());

    Supplies found;
    for (const auto& name : names) {
        Supply supply{classFolder + "/" + name, ""};
        const auto type = supply.text("type");
        // The scope "Device" marks the battery of a peripheral, such as a wireless mouse, which
        // does not power the machine. A supply without a scope is kept.
        if (!type || supply.text("scope") == "Device") continue;
        supply.type = *type;
        if (supply.type == "Battery") {
            // An absent "present" attribute compares unequal to 0, so such a battery counts as
            // present. A battery left out here does not become an adapter.
            if (!found.battery && supply.number("present") != 0) found.battery = supply;
        } else if (supply.type != "UPS") {
            found.adapters.push_back(std::move(supply));
        }
    }
    return found;
}

/// Whether an adapter is online; absent when no adapter says. Any value but 0 is online: 1 for a fixed supply,
/// 2 for a programmable one (a USB PD charger).
std::optional<bool> adapterOnline(const std::vector<Supply>& adapters) {
    std::optional<bool> online;
    for (const auto& adapter : adapters) {
        // One online adapter is enough: a later 0 cannot undo it, and an adapter without the
        // attribute changes nothing.
        if (const auto value = adapter.number("online")) online = online.value_or(false) || *value != 0;
    }
    return online;
}

/// A pair of attributes read together, so that a value is never set against one of another unit.
std::optional<std::pair<std::int64_t, std::int64_t>> pair(const Supply& supply, const char* first, const char* second) {
    const auto a = supply.number(first);
    const auto b = supply.number(second);
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

std::optional<int> minutesLeft(const Supply& battery, const std::optional<std::string>& status) {
    // The driver's own estimate comes first: 5400 seconds give 90 minutes. Below one minute the
    // result is absent, without trying the calculation further down.
    if (const auto seconds = battery.number("time_to_empty_now")) {
        if (*seconds / 60 > 0) return static_cast<int>(std::min<std::int64_t>(*seconds / 60, INT32_MAX));
        return std::nullopt;
    }
    if (status != "Discharging") return std::nullopt;
    // Drivers disagree on the sign of the drain while discharging, so only its size counts.
    auto drain = pair(battery, "energy_now", "power_now");
    // The charge pair is read only when the energy pair is incomplete. Either way the quotient is
    // in hours, microwatt-hours by microwatts or microampere-hours by microamperes.
    if (!drain) drain = pair(battery, "charge_now", "current_now");
    if (!drain || drain->second == 0) return std::nullopt;
    // 30,000,000 µWh at a drain of -10,000,000 µW gives 180 minutes. Converting to double before
    // `abs` avoids overflow at the smallest 64-bit integer.
    const double minutes = static_cast<double>(drain->first) * 60.0 / std::abs(static_cast<double>(drain->second));
    if (!(minutes >= 1) || minutes > INT32_MAX) return std::nullopt;
    return static_cast<int>(minutes);
}

}  // namespace

std::optional<SensorReport::Battery> battery(const std::string& root) {
    const auto found = supplies(root);
    if (!found.battery) return std::nullopt;
    const Supply& supply = *found.battery;

    // These defaults let "capacity", already a percentage, go through the same division as the
    // pairs. When no source can be read, the result is 0 percent.
    std::int64_t current = 0;
    std::int64_t maximum = 100;
    if (const auto capacity = supply.number("capacity")) {
        current = *capacity;
    } else if (const auto energy = pair(supply, "energy_now", "energy_full")) {
        std::tie(current, maximum) = *energy;
    } else if (const auto charge = pair(supply, "charge_now", "charge_full")) {
        std::tie(current, maximum) = *charge;
    }
    // Integer division rounds down: 29,900,000 of 50,000,000 gives 59.
    const std::int64_t percent = maximum > 0 ? current * 100 / maximum : current;

    const auto status = supply.text("status");
    SensorReport::Battery battery{
        .percent = static_cast<int>(std::clamp<std::int64_t>(percent, INT32_MIN, INT32_MAX)),
        .charging = status == "Charging",
        .minutesLeft = minutesLeft(supply, status),
    };
    const auto online = adapterOnline(found.adapters);
    // Without an adapter that says, a battery that is not discharging is being fed.
    battery.onAC = online ? *online : status != "Discharging";

    // 0 means the driver does not know.
    if (const auto cycles = supply.number("cycle_count"); cycles && *cycles > 0) {
        battery.cycleCount = static_cast<int>(std::clamp<std::int64_t>(*cycles, INT32_MIN, INT32_MAX));
    }
    auto capacities = pair(supply, "energy_full", "energy_full_design");
    if (!capacities) capacities = pair(supply, "charge_full", "charge_full_design");
    // The check prevents a division by zero when the driver reports no design capacity.
    if (capacities && capacities->second > 0) {
        const double health =
            std::round(static_cast<double>(capacities->first) * 100.0 / static_cast<double>(capacities->second));
        // 45,600,000 of 50,000,000 gives 91. A battery that holds more than its design capacity is
        // shown as 100.
        battery.healthPercent = static_cast<int>(std::clamp(health, static_cast<double>(INT32_MIN), 100.0));
    }
    // Tenths of a degree.
    if (const auto temperature = supply.number("temp")) battery.celsius = static_cast<double>(*temperature) / 10.0;

    // The first online adapter with both ratings decides. The loop ends there even when its
    // wattage is out of range, which leaves `adapterWatts` absent.
    for (const auto& adapter : found.adapters) {
        if (adapter.number("online").value_or(0) == 0) continue;
        const auto rated = pair(adapter, "voltage_max", "current_max");
        if (!rated) continue;
        // Microvolts times microamperes.
        const double watts = static_cast<double>(rated->first) * static_cast<double>(rated->second) / 1e12;
        if (watts >= 1 && watts <= INT32_MAX) battery.adapterWatts = static_cast<int>(watts);
        break;
    }
    return battery;
}

std::optional<double> chargerWatts(const std::string& root) {
    const auto found = supplies(root);
    if (!found.battery) return std::nullopt;
    std::optional<double> milliwatts;
    for (const auto& adapter : found.adapters) {
        // Measured power is preferred, and voltage times current is only the substitute, so no
        // adapter is counted twice. Both branches add milliwatts: 20,000,000 µV times 2,000,000 µA
        // gives 40,000.
        if (const auto power = adapter.number("power_now")) {
            milliwatts = milliwatts.value_or(0) + static_cast<double>(*power) / 1e3;
        } else if (const auto flow = pair(adapter, "voltage_now", "current_now")) {
            milliwatts =
                milliwatts.value_or(0) + static_cast<double>(flow->first) * static_cast<double>(flow->second) / 1e9;
        }
    }
    if (!milliwatts) return std::nullopt;
    // The comparison holds only when an adapter reports its state and none is online; an unknown
    // state keeps the measured sum.
    if (adapterOnline(found.adapters) == false) return 0.0;
    // A negative sum, or one of 500 W and more, is treated as no reading.
    if (*milliwatts < 0 || *milliwatts >= 500000) return std::nullopt;
    return *milliwatts / 1000.0;
}

}  // namespace vorna::Sensors
