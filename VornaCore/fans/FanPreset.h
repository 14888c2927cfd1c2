// FanPreset: the four fan presets the owner chooses from, their stored names, and the speed each asks for.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vorna {

/// Stored by its name. `automatic` is the preset named "auto" (the word is taken in C++).
enum class FanPreset {
    automatic,  ///< "auto": the system controls the fans
    boost,      ///< "boost": a fixed speed placed between minimum and maximum by the boost percentage
    max,        ///< "max": the fan's maximum speed
    hot,        ///< "hot": automatic while the machine is cool, the settings' hot preset while it is hot
};

/// Every preset, in the order a settings screen offers them.
inline constexpr std::array<FanPreset, 4> allFanPresets = {FanPreset::automatic, FanPreset::boost, FanPreset::max,
                                                           FanPreset::hot};

/// "auto", "boost", "max" or "hot".
std::string_view fanPresetName(FanPreset preset);
/// The preset of exactly one of those names (case matters); absent for any other text.
std::optional<FanPreset> fanPresetNamed(std::string_view name);

namespace FanTarget {

/// The speed in rpm that `preset` asks of a fan with the speed range `min`...`max`: boost places it at
/// `boostPercent` of the span (taken as 30 % at or below 30, at most 90 %), max at the maximum, both then held
/// to the range by `clamp`. Absent for automatic and hot (hot is resolved by `FanSettings::effective` first).
std::optional<double> of(FanPreset preset, double min, double max, double boostPercent);

/// The speed clamp shared with the fan engine: within min...max when max > min > 0; min when min > 0 but the
/// maximum is not above it; with no minimum, the value when above 0 (no upper bound), else 0.
double clamp(double value, double min, double max);

}  // namespace FanTarget

}  // namespace vorna
