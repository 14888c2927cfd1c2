// FanChoices: the owner's choice for each fan (a preset or a fixed speed), kept for the engine service to apply.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/fans/FanPreset.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string_view>
#include <variant>

namespace vorna {

class Defaults;

namespace FanChoices {

/// The dictionary "fanChoices" of the host app's defaults suite: the fan's number as text to a preset's name
/// ("auto", "boost", "max", "hot") or a speed in rpm (a number).
inline constexpr std::string_view key = "fanChoices";

/// A preset, or a speed in rpm.
using Choice = std::variant<FanPreset, double>;

/// The stored choices by fan number. An entry whose key is not a fan number (decimal digits only) or whose
/// value is neither a preset's name nor a finite speed of at least 0 is left out; a value that is not a
/// dictionary reads as no choices.
std::map<int, Choice> load(const Defaults& suite);

/// The stored form: {"0": "hot", "1": 3000}.
nlohmann::json toJson(const std::map<int, Choice>& choices);

/// Replaces the stored choices; no choice at all removes the key.
Status save(Defaults& suite, const std::map<int, Choice>& choices);

}  // namespace FanChoices

}  // namespace vorna
