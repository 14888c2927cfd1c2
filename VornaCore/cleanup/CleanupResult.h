// Cleanup::Result: what one clean-up run treated, held back, freed and failed at, with its JSON form.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna::Cleanup {

struct Result {
    std::vector<std::string> cleaned;             ///< ids of the items treated, in the order treated
    std::map<std::string, std::string> skipped;   ///< item id → why it was not treated
    std::int64_t freedBytes = 0;                  ///< growth of free space over the run, never below 0
    std::vector<std::string> errors;              ///< at most five per item, in item order

    /// {"cleaned": [...], "skipped": {id: reason}, "freedBytes": n, "errors": [...]}.
    nlohmann::json toJson() const;
    /// Absent unless all four keys are there with values of their kinds.
    static std::optional<Result> fromJson(const nlohmann::json& json);
    bool operator==(const Result&) const = default;
};

}  // namespace vorna::Cleanup
