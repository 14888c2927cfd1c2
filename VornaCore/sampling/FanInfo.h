// FanInfo: one fan of the system management controller, and the reading of all of them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vorna {

class SMC;

/// Identified by `id`. Its keys are "F", the index in decimal and a suffix (fan 0: F0Ac, F0Mn, F0Mx, F0Tg,
/// F0md, F0Md).
struct FanInfo {
    int id = 0;                       ///< the fan's index, from 0
    double rpm = 0;                   ///< current speed ("Ac")
    double minRPM = 0;                ///< lowest speed ("Mn"); 0 when it cannot be read
    double maxRPM = 0;                ///< highest speed ("Mx"); 0 when it cannot be read
    std::optional<double> targetRPM;  ///< target speed ("Tg")
    bool manual = false;              ///< the fan is in manual (forced) mode

    /// The fans counted by "FNum", in index order; a fan whose speed cannot be read is left out.
    static std::vector<FanInfo> read(SMC& smc);

    /// Whether fan `fan` is in manual mode: "md" decides when it can be read, else "Md", else not manual;
    /// manual means the mode equals 1.
    static bool isManual(int fan, const std::function<std::optional<double>(std::string_view)>& read);

    /// {"id", "rpm", "minRPM", "maxRPM", "manual"} and "targetRPM" when present.
    nlohmann::json toJson() const;
    /// Requires the five non-optional keys with their types; "targetRPM" may be missing or null.
    static std::optional<FanInfo> fromJson(const nlohmann::json& json);

    bool operator==(const FanInfo&) const = default;
};

}  // namespace vorna
