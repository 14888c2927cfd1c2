// FanSettings: the stored record and the effective preset.
#include "VornaCore/fans/FanSettings.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"

namespace vorna {

// Reads and writes the settings as one record and resolves the hot preset for the current
// temperature state. Loading is all or nothing: one unusable field discards the other four, so
// stored values are not mixed with defaults.
FanSettings FanSettings::load(const Defaults& suite) {
    const auto stored = suite.dictionary(key);
    if (!stored) return {};
    const auto boost = Json::get<double>(*stored, "boostPercent");
    const auto hot = Json::get<double>(*stored, "hotCelsius");
    const auto presetName = Json::get<std::string>(*stored, "hotPreset");
    const auto preset = presetName ? fanPresetNamed(*presetName) : std::nullopt;
    const auto restore = Json::get<bool>(*stored, "restoreAtLaunch");
    const auto afterSleep = Json::get<bool>(*stored, "autoAfterSleep");
    if (!boost || !hot || !preset || !restore || !afterSleep) return {};
    // Filled by position, so the order must follow the field declarations; the two flags could be
    // swapped without an error.
    return {*boost, *hot, *preset, *restore, *afterSleep};
}

nlohmann::json FanSettings::toJson() const {
    return {{"boostPercent", boostPercent},
            {"hotCelsius", hotCelsius},
            {"hotPreset", fanPresetName(hotPreset)},
            {"restoreAtLaunch", restoreAtLaunch},
            {"autoAfterSleep", autoAfterSleep}};
}

Status FanSettings::save(Defaults& suite) const { return suite.setDictionary(key, toJson()); }

// The caller decides what `hot` means; no threshold is compared here. The result is not
// FanPreset::hot, which has no target speed of its own: a `hotPreset` of automatic or hot becomes
// boost.
FanPreset FanSettings::effective(FanPreset preset, bool hot) const {
    if (preset != FanPreset::hot) return preset;
    if (!hot) return FanPreset::automatic;
    return hotPreset == FanPreset::max ? FanPreset::max : FanPreset::boost;
}

}  // namespace vorna
