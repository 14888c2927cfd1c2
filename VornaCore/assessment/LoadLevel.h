// LoadLevel: the four load verdicts, their order and the texts they are stored as.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace vorna {

/// Declared in rising order: the values are the positions, so <, <=, >= and > (and std::max) compare
/// by position, and every reader that takes the higher of two levels uses this one order.
enum class LoadLevel {
    ok = 0,          ///< "ok"
    busy = 1,        ///< "busy"
    overloaded = 2,  ///< "overloaded"
    critical = 3,    ///< "critical"
};

/// "ok", "busy", "overloaded" or "critical".
std::string_view rawValue(LoadLevel level);

/// The level stored as exactly `text` (case-sensitive); absent for any other text.
std::optional<LoadLevel> loadLevelFromRawValue(std::string_view text);

/// The raw value as a JSON string.
nlohmann::json toJson(LoadLevel level);

/// The level held by `value`; absent unless it is a string holding one of the four raw values.
std::optional<LoadLevel> loadLevelFromJson(const nlohmann::json& value);

}  // namespace vorna
