// FanChoices: reading and writing the "fanChoices" dictionary.
#include "VornaCore/fans/FanChoices.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/PseudoFile.h"

#include <cmath>
#include <limits>

namespace vorna {

// Converts the fan choices between a map by fan number and a dictionary in the settings. Loading
// judges each entry by itself, so one bad entry costs only that fan its choice. The JSON type
// tells the two kinds apart: a string is read as a preset name, a number as a speed. Saving
// replaces the whole dictionary, so a caller changing one fan must load, edit and save the full
// map.
std::map<int, FanChoices::Choice> FanChoices::load(const Defaults& suite) {
    std::map<int, Choice> choices;
    const auto stored = suite.dictionary(key);
    if (!stored) return choices;
    for (const auto& [name, value] : stored->items()) {
        const auto fan = PseudoFile::parseUnsigned(name);
        // Compared before the narrowing below: 2147483648 would not fit an int and is skipped.
        if (!fan || *fan > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) continue;
        if (value.is_string()) {
            if (const auto preset = fanPresetNamed(value.get<std::string>())) choices[static_cast<int>(*fan)] = *preset;
        } else if (value.is_number()) {
            const double rpm = value.get<double>();
            if (std::isfinite(rpm) && rpm >= 0) choices[static_cast<int>(*fan)] = rpm;
        }
    }
    return choices;
}

nlohmann::json FanChoices::toJson(const std::map<int, Choice>& choices) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [fan, choice] : choices) {
        // The variant holds either a preset or a speed, so once this test fails the
        // std::get<double> below cannot throw.
        if (const auto* preset = std::get_if<FanPreset>(&choice)) {
            object[std::to_string(fan)] = fanPresetName(*preset);
        } else {
            object[std::to_string(fan)] = Json::number(std::get<double>(choice));
        }
    }
    return object;
}

Status FanChoices::save(Defaults& suite, const std::map<int, Choice>& choices) {
    if (choices.empty()) return suite.remove(key);
    return suite.setDictionary(key, toJson(choices));
}

}  // namespace vorna
