// FanSettings: the owner's fan settings (boost level, heat threshold and preset, two flags for the host app).
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/fans/FanPreset.h"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace vorna {

class Defaults;

/// A plain value, kept as the dictionary "fanSettings" of the host app's defaults suite. Loading and saving
/// do not clamp: the ranges are what a settings screen offers, and the target rule bounds boost by itself.
struct FanSettings {
    static constexpr std::string_view key = "fanSettings";
    static constexpr double defaultBoost = 60;
    /// Bounds offered to the owner, both ends included.
    struct Range {
        double lowest;
        double highest;
    };
    static constexpr Range boostRange{30, 90};
    static constexpr Range hotRange{60, 95};
    /// Degrees by which the temperature must fall below `hotCelsius` before the machine counts as cool again.
    static constexpr double hysteresis = 8;

    double boostPercent = defaultBoost;
    double hotCelsius = 80;
    FanPreset hotPreset = FanPreset::boost;
    /// Kept for the host app: re-apply the owner's choice when it starts.
    bool restoreAtLaunch = true;
    /// Kept for the host app: hand the fans back to the system after the machine wakes.
    bool autoAfterSleep = false;

    /// The stored settings; the defaults whole when the key is missing, is not a dictionary, or lacks any of
    /// the five keys or holds one of the wrong kind (an unknown preset name included).
    static FanSettings load(const Defaults& suite);
    /// Stores the five fields as the dictionary under `key`. A failure (a number that is not finite, a folder
    /// that cannot be written) stores nothing and says why.
    Status save(Defaults& suite) const;

    /// The stored form: {"boostPercent", "hotCelsius", "hotPreset" (a preset's name), "restoreAtLaunch",
    /// "autoAfterSleep"}.
    nlohmann::json toJson() const;

    /// The preset to apply now: `hot` resolves to automatic while cool, and while hot to max when `hotPreset`
    /// is max, else boost; every other preset stands.
    FanPreset effective(FanPreset preset, bool hot) const;

    bool operator==(const FanSettings&) const = default;
};

}  // namespace vorna
