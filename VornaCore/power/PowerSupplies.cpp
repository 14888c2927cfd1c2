// PowerSupplies: descriptions of the system batteries and UPSes from the power_supply class in sysfs.
#include "VornaCore/power/PowerSupplies.h"

#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/SysFs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vorna::PowerSupplies {

namespace {

struct Supply {
    std::string name;
    std::string type;
};

std::vector<Supply> list(const std::string& root) {
    std::vector<Supply> supplies;
    std::error_code error;
    const std::filesystem::path folder = PseudoFile::below(root, "sys", "class/power_supply");
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const std::string base = "class/power_supply/" + name + "/";
        // A peripheral reports its own battery with scope "Device"; it never powers this machine.
        if (SysFs::readValue(base + "scope", root) == "Device") continue;
        if (auto type = SysFs::readValue(base + "type", root)) supplies.push_back({name, std::move(*type)});
    }
    std::sort(supplies.begin(), supplies.end(), [](const Supply& a, const Supply& b) { return a.name < b.name; });
    return supplies;
}

/// A positive attribute; drivers that cannot measure something often report 0 for it.
std::optional<std::int64_t> positive(const std::string& attribute, const std::string& root) {
    const auto value = SysFs::readInteger(attribute, root);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

PowerReading::Description describe(const Supply& supply, std::optional<bool> adapterOnline, const std::string& root) {
    const std::string base = "class/power_supply/" + supply.name + "/";
    PowerReading::Description description;
    description.kind = supply.type == "UPS" ? PowerReading::Kind::ups : PowerReading::Kind::battery;
    description.name = supply.name;
    if (SysFs::readValue(base + "present", root) == "0") description.isPresent = false;

    // The percent the driver reports, else the ratio of what is stored to what fits (energy in µWh on
    // most drivers, charge in µAh on the others).
    if (const auto capacity = SysFs::readInteger(base + "capacity", root)) {
        description.currentCapacity = capacity;
        description.maxCapacity = 100;
    } else {
        for (const char* unit : {"energy", "charge"}) {
            const auto now = SysFs::readInteger(base + unit + "_now", root);
            const auto full = SysFs::readInteger(base + unit + "_full", root);
            if (now && full) {
                description.currentCapacity = now;
                description.maxCapacity = full;
                break;
            }
        }
    }

    const auto status = SysFs::readValue(base + "status", root);
    description.isCharging = status == "Charging";
    description.onBattery = adapterOnline ? !*adapterOnline : status == "Discharging";

    if (const auto seconds = positive(base + "time_to_empty_now", root)) {
        description.minutesToEmpty = *seconds / 60;
    } else {
        for (const auto& [stored, flow] : {std::pair{"energy_now", "power_now"}, std::pair{"charge_now", "current_now"}}) {
            const auto now = positive(base + stored, root);
            // Drivers disagree on the sign of a discharging battery's flow (the kernel's rule is negative); its
            // size is what counts.
            const auto flowValue = SysFs::readInteger(base + flow, root);
            const std::optional<std::int64_t> rate =
                flowValue && *flowValue != 0 && *flowValue != INT64_MIN ? std::optional(std::abs(*flowValue))
                                                                        : std::nullopt;
            std::int64_t perMinute = 0;
            if (now && rate && !__builtin_mul_overflow(*now, 60, &perMinute)) {
                description.minutesToEmpty = perMinute / *rate;
                break;
            }
        }
    }
    return description;
}

}  // namespace

std::vector<PowerReading::Description> read(const std::string& root) {
    const auto supplies = list(root);
    // Any adapter (mains, USB-C) that is online powers the machine; without one listed, only the
    // battery's own status tells.
    std::optional<bool> adapterOnline;
    for (const auto& supply : supplies) {
        if (supply.type == "Battery" || supply.type == "UPS") continue;
        const auto online = SysFs::readValue("class/power_supply/" + supply.name + "/online", root);
        if (!online) continue;
        adapterOnline = adapterOnline.value_or(false) || *online != "0";
    }
    std::vector<PowerReading::Description> descriptions;
    for (const auto& supply : supplies) {
        if (supply.type == "Battery" || supply.type == "UPS") {
            descriptions.push_back(describe(supply, adapterOnline, root));
        }
    }
    return descriptions;
}

}  // namespace vorna::PowerSupplies
