// MenuBarTrigger: a condition on the machine's state that can be switched off, whether it holds, and its JSON form.
//
// A context on Linux is gathered from: `battery` and `onBattery`, `Sensors::battery()` (its `percent` and not
// `onAC`); `online`, a default route (`Network::primaryInterfaceName()` gives one); `running`, the desktop ids
// of the user's running apps (`AppIdentity`); `externalDisplays`, the connectors of /sys/class/drm/card*-*/status
// that say "connected", leaving out eDP, LVDS and DSI (the built-in panel); `hour`, `Calendar::current()`.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/base/UUID.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace vorna {

struct MenuBarTrigger {
    struct BatteryBelow {
        std::int64_t threshold = 0;
        bool operator==(const BatteryBelow&) const = default;
    };
    struct OnBattery {
        bool operator==(const OnBattery&) const = default;
    };
    struct Offline {
        bool operator==(const Offline&) const = default;
    };
    struct AppRunning {
        std::string bundleID;
        std::string name;
        bool operator==(const AppRunning&) const = default;
    };
    struct ExternalDisplay {
        bool operator==(const ExternalDisplay&) const = default;
    };
    struct NoExternalDisplay {
        bool operator==(const NoExternalDisplay&) const = default;
    };
    /// From `from` up to, not including, `to`; across midnight when `to` is below `from`.
    struct Hours {
        std::int64_t from = 0;
        std::int64_t to = 0;
        bool operator==(const Hours&) const = default;
    };
    using Condition =
        std::variant<BatteryBelow, OnBattery, Offline, AppRunning, ExternalDisplay, NoExternalDisplay, Hours>;

    /// The state triggers are tested against.
    struct Context {
        std::optional<std::int64_t> battery;  ///< charge on the threshold's scale
        bool onBattery = false;
        bool online = true;
        std::set<std::string> running;  ///< identifiers of the running apps
        std::int64_t externalDisplays = 0;
        std::int64_t hour = 0;
    };

    UUID id;
    Condition condition;
    bool enabled = true;

    /// A new, enabled trigger with a fresh random id.
    static MenuBarTrigger make(Condition condition);

    /// Whether the trigger is enabled and its condition is met in `context`.
    bool holds(const Context& context) const;

    /// {"id": ..., "condition": {"batteryBelow": {"_0": 20}}, "enabled": true}; the other conditions as
    /// {"onBattery": {}}, {"appRunning": {"bundleID": ..., "name": ...}}, {"hours": {"from": ..., "to": ...}}.
    nlohmann::json toJson() const;
    /// The trigger held by `value`; a missing key, a wrong type, an id that is no UUID or a condition without
    /// exactly one case key ("Invalid number of keys found, expected one.") reads nothing.
    static Result<MenuBarTrigger> read(const nlohmann::json& value);
    static Result<MenuBarTrigger> decode(std::string_view text);

    static nlohmann::json encodeCondition(const Condition& condition);
    /// Keys that name no case are ignored, here and in the inner objects.
    static Result<Condition> readCondition(const nlohmann::json& value);

    bool operator==(const MenuBarTrigger&) const = default;
};

}  // namespace vorna
