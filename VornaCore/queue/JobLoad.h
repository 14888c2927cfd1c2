// JobLoad: a summary of the machine's load at one moment, as queue tickets and records keep it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorna {

struct SimLedger;
struct VornaSnapshot;

/// A plain value; stored as a JSON object whose keys are the field names, `performance` and `efficiency`
/// only when present.
struct JobLoad {
    std::int64_t cpu = 0;                     ///< processor use of the whole machine, percent
    std::optional<std::int64_t> performance;  ///< mean use of the performance cores, percent
    std::optional<std::int64_t> efficiency;   ///< mean use of the efficiency cores, percent
    std::string level;                        ///< load level name: "ok", "busy", "overloaded" or "critical"
    std::string pressure;                     ///< memory pressure: "normal", "warning" or "critical"
    std::int64_t swapMB = 0;                  ///< swap in use in whole units of 1048576 bytes
    std::int64_t simulators = 0;              ///< simulators known to the simulator ledger
    std::int64_t outsideSimulators = 0;       ///< simulators booted by AI agents outside queue jobs

    /// The load of `snapshot`: processor use overall and per core kind in whole percent (halves away from
    /// zero; a figure that is not a number counts as 0 and any other is held to 0...100), the level's name, the
    /// memory pressure, whole MiB of swap, and the ledger's simulators and those outside queue jobs (0 without
    /// a ledger).
    static JobLoad from(const VornaSnapshot& snapshot, const SimLedger* ledger = nullptr);

    nlohmann::json toJson() const;
    /// Absent when a required key is missing or any value has the wrong type; other keys are ignored.
    static std::optional<JobLoad> fromJson(const nlohmann::json& json);

    bool operator==(const JobLoad&) const = default;
};

}  // namespace vorna
