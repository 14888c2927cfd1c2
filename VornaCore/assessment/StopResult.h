// StopResult: the answer to a request to stop an AI process.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// Stored as JSON with the field names as keys.
struct StopResult {
    bool ok = false;  ///< the stop was carried out (even when some outlived the wait); false for a refusal
    std::string message;                   ///< the sentence for the caller
    std::vector<std::int32_t> stopped;     ///< signalled and exited
    std::vector<std::int32_t> stillRunning;  ///< signalled and still running; for a refusal, the refused pid

    nlohmann::json toJson() const;
    /// Absent unless all four keys are there with their types.
    static std::optional<StopResult> fromJson(const nlohmann::json& value);

    bool operator==(const StopResult&) const = default;
};

}  // namespace vorna
