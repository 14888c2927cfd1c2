// FanPreset: preset names and the target-speed rule.
#include "VornaCore/fans/FanPreset.h"

#include <algorithm>

namespace vorna {

// Maps presets to their stored names and back, and turns a preset into a target speed. The reverse
// lookup compares against the names given here, so a renamed preset stays consistent in both
// directions, though settings already stored under the old name no longer match.
std::string_view fanPresetName(FanPreset preset) {
    switch (preset) {
        case FanPreset::automatic: return "auto";
        case FanPreset::boost: return "boost";
        case FanPreset::max: return "max";
        case FanPreset::hot: return "hot";
    }
    return "auto";
}

std::optional<FanPreset> fanPresetNamed(std::string_view name) {
    for (const FanPreset preset : allFanPresets) {
        if (fanPresetName(preset) == name) return preset;
    }
    return std::nullopt;
}

double FanTarget::clamp(double value, double min, double max) {
    if (min > 0 && max > min) {
        if (value < min) return min;
        if (value >= max) return max;
        return value;
    }
    if (min > 0) return min;
    return value > 0 ? value : 0;
}

std::optional<double> FanTarget::of(FanPreset preset, double min, double max, double boostPercent) {
    double raw = 0;
    switch (preset) {
        case FanPreset::automatic:
        case FanPreset::hot: return std::nullopt;
        case FanPreset::boost: {
            // For a range of 1200 to 6200 rpm, 60 gives 1200 + 5000 * 0.6 = 4200; 20 counts as 30
            // and 95 as 90.
            const double fraction = boostPercent <= 30 ? 0.3 : std::min(boostPercent, 90.0) / 100;
            raw = min + (max - min) * fraction;
            break;
        }
        case FanPreset::max: raw = max; break;
    }
    // Matters when the range is inconsistent: with a minimum of 1200 and a maximum of 0, boost at
    // 60 computes 480 and is raised to 1200.
    return clamp(raw, min, max);
}

}  // namespace vorna
