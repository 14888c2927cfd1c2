// DeviceBattery: the battery of one connected keyboard, mouse, trackpad or headset, and the merged list of them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

class Bus;

struct DeviceBattery {
    std::string name;
    std::string kind;  ///< "keyboard", "mouse", "trackpad", "headphones" or "other"
    std::optional<int> percent;
    std::optional<int> left;
    std::optional<int> right;
    std::optional<int> caseLevel;

    /// A source of one list of batteries (the Bluetooth one is handed in, so tests need no bus).
    using Source = std::function<std::vector<DeviceBattery>()>;

    /// The name followed by the kind, no separator.
    std::string id() const;
    /// The smallest of `percent`, `left` and `right`; the case does not count.
    std::optional<int> lowest() const;

    /// The kind of a HID device from its name: keyboard, then trackpad, then mouse, else other.
    static std::string kindFromName(std::string_view name);
    /// The power_supply entries of ROOT/sys whose "scope" is "Device" and that give "model_name" and
    /// "capacity", in entry-name order, each name once.
    static std::vector<DeviceBattery> hid(const std::string& root = "/");
    /// The HID list, then each Bluetooth record whose name the answer does not hold yet.
    static std::vector<DeviceBattery> merged(std::vector<DeviceBattery> hid, const std::vector<DeviceBattery>& bluetooth);
    /// BlueZ's connected devices on `bus` ("org.bluez" `GetManagedObjects`) whose Battery1 gives a level, in
    /// object-path order; empty when BlueZ does not answer within `timeout` seconds.
    static std::vector<DeviceBattery> bluetooth(const Bus& bus, double timeout = 10.0);
    /// The Bluetooth list of the system bus, or of the bus at `address`; empty without a bus.
    static Source bluez(std::optional<std::string> address = std::nullopt, double timeout = 10.0);
    /// `merged(hid(root), bluetooth())`.
    static std::vector<DeviceBattery> read(const Source& bluetooth, const std::string& root = "/");

    nlohmann::json toJson() const;
    static std::optional<DeviceBattery> fromJson(const nlohmann::json& json);

    bool operator==(const DeviceBattery&) const = default;
};

}  // namespace vorna
