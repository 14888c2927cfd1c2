// DeviceBattery's Bluetooth list: connected BlueZ devices that report a battery level.
#include "VornaCore/drives/DeviceBattery.h"

#include "VornaCore/base/Bus.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace vorna {

namespace {

// Asks BlueZ over D-Bus for its managed objects in one call and lists those that are connected
// devices with a battery level. `bluez` wraps this as a source that gets its bus anew at each
// call, `bluetooth` makes the call, and `fromObject` judges one object. A missing bus or reply
// gives an empty list, and an unfit object is left out.
std::string kindFromIcon(const std::string& icon) {
    if (icon == "input-keyboard") return "keyboard";
    if (icon == "input-mouse") return "mouse";
    if (icon == "input-tablet") return "trackpad";
    if (icon == "audio-headset" || icon == "audio-headphones" || icon == "audio-card") return "headphones";
    return "other";
}

// Null stands for a missing key as well as for a value that is no object. The result points into
// `object`, so it must not outlive it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<DeviceBattery> fromObject(const nlohmann::json& interfaces) {
    const auto* device = member(interfaces, "org.bluez.Device1");
    const auto* battery = member(interfaces, "org.bluez.Battery1");
    if (!device || !battery) return std::nullopt;
    const auto* connected = member(*device, "Connected");
    if (!connected || !connected->is_boolean() || !connected->get<bool>()) return std::nullopt;
    const auto* name = member(*device, "Name");
    // An empty or non-string Name counts as absent; Alias must then pass the same test, or the
    // device is dropped.
    if (!name || !name->is_string() || name->get<std::string>().empty()) name = member(*device, "Alias");
    if (!name || !name->is_string() || name->get<std::string>().empty()) return std::nullopt;
    const auto* percent = member(*battery, "Percentage");
    // A number stored as signed or fractional is refused; 100 passes and 101 does not, so the cast
    // to int below loses nothing.
    if (!percent || !percent->is_number_unsigned() || percent->get<std::uint64_t>() > 100) return std::nullopt;
    const auto* icon = member(*device, "Icon");
    return DeviceBattery{.name = name->get<std::string>(),
                         .kind = kindFromIcon(icon && icon->is_string() ? icon->get<std::string>() : ""),
                         .percent = static_cast<int>(percent->get<std::uint64_t>())};
}

}  // namespace

std::vector<DeviceBattery> DeviceBattery::bluetooth(const Bus& bus, double timeout) {
    const auto reply =
        bus.call({"org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", {}}, timeout);
    std::vector<DeviceBattery> list;
    // The size test has to precede `[0]`, which needs an element to be there.
    if (!reply || reply->size() != 1 || !(*reply)[0].is_object()) return list;
    for (const auto& [path, interfaces] : (*reply)[0].items()) {
        if (auto device = fromObject(interfaces)) list.push_back(std::move(*device));
    }
    return list;
}

DeviceBattery::Source DeviceBattery::bluez(std::optional<std::string> address, double timeout) {
    // The closure owns its copy of the address, so the source can be called after this function
    // has returned.
    return [address = std::move(address), timeout] {
        auto bus = address ? Bus::at(*address) : Bus::system();
        return bus ? bluetooth(*bus, timeout) : std::vector<DeviceBattery>{};
    };
}

}  // namespace vorna
