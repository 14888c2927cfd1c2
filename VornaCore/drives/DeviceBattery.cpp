// DeviceBattery: the HID batteries of sysfs, the merge by name and the JSON form.
#include "VornaCore/drives/DeviceBattery.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/SysFs.h"
#include "VornaCore/drives/SysfsNames.h"

#include <algorithm>
#include <cctype>

namespace vorna {

// Gathers device batteries from sysfs, joins them with a Bluetooth list and converts entries to
// and from JSON. `read` combines the sysfs scan with the given source through `merged`, where the
// name alone decides what is the same device and the sysfs entry wins. Unfit sysfs entries are
// skipped one by one, while an unfit JSON object is refused as a whole.
std::string DeviceBattery::id() const { return name + kind; }

std::optional<int> DeviceBattery::lowest() const {
    std::optional<int> result;
    // Absent levels are passed over: no percent, left 80 and right 35 give 35. The result is
    // absent only if all three are; `caseLevel` takes no part.
    for (const auto& level : {percent, left, right}) {
        if (level && (!result || *level < *result)) result = level;
    }
    return result;
}

std::string DeviceBattery::kindFromName(std::string_view name) {
    std::string lower(name);
    // `std::tolower` is undefined for negative values, which a plain char may hold for non-ASCII
    // bytes, hence the unsigned parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The first match in this order wins, so "Keyboard with Trackpad" is a keyboard.
    for (const char* kind : {"keyboard", "trackpad", "mouse"}) {
        if (lower.find(kind) != std::string::npos) return kind;
    }
    return "other";
}

std::vector<DeviceBattery> DeviceBattery::hid(const std::string& root) {
    std::vector<DeviceBattery> list;
    for (const auto& entry : SysfsNames::sorted(root, "class/power_supply")) {
        const std::string base = "class/power_supply/" + entry + "/";
        // In sysfs, this scope marks a supply that powers a peripheral and not the machine itself.
        if (SysFs::readValue(base + "scope", root) != "Device") continue;
        const auto name = SysFs::readValue(base + "model_name", root);
        const auto capacity = SysFs::readInteger(base + "capacity", root);
        if (!name || name->empty() || !capacity || *capacity < 0 || *capacity > 100) continue;
        // Of entries sharing a model name the first listed stays, even if a later one reports
        // another level.
        if (std::any_of(list.begin(), list.end(), [&](const auto& known) { return known.name == *name; })) continue;
        list.push_back({.name = *name, .kind = kindFromName(*name), .percent = static_cast<int>(*capacity)});
    }
    return list;
}

std::vector<DeviceBattery> DeviceBattery::merged(std::vector<DeviceBattery> hid,
                                                 const std::vector<DeviceBattery>& bluetooth) {
    for (const auto& device : bluetooth) {
        // The search covers devices appended by earlier rounds too, so a name repeated within
        // `bluetooth` is also added just once.
        if (std::none_of(hid.begin(), hid.end(), [&](const auto& known) { return known.name == device.name; })) {
            hid.push_back(device);
        }
    }
    return hid;
}

std::vector<DeviceBattery> DeviceBattery::read(const Source& bluetooth, const std::string& root) {
    // Calling an empty `std::function` throws, so a missing source counts as an empty list.
    return merged(hid(root), bluetooth ? bluetooth() : std::vector<DeviceBattery>{});
}

nlohmann::json DeviceBattery::toJson() const {
    nlohmann::json json = {{"name", name}, {"kind", kind}};
    Json::put(json, "percent", percent);
    Json::put(json, "left", left);
    Json::put(json, "right", right);
    Json::put(json, "caseLevel", caseLevel);
    return json;
}

std::optional<DeviceBattery> DeviceBattery::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    auto kind = Json::get<std::string>(json, "kind");
    if (!name || !kind) return std::nullopt;
    DeviceBattery battery{.name = std::move(*name), .kind = std::move(*kind)};
    if (!Json::readOptional(json, "percent", battery.percent) || !Json::readOptional(json, "left", battery.left) ||
        !Json::readOptional(json, "right", battery.right) ||
        !Json::readOptional(json, "caseLevel", battery.caseLevel)) {
        return std::nullopt;
    }
    return battery;
}

}  // namespace vorna
