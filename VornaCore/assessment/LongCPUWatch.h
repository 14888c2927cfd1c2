// LongCPUWatch: follows processes that keep a core busy and reports those that have done so for minutes.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/process/ProcessCategory.h"
#include "VornaCore/process/ProcessSample.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorna {

/// A process that has kept at least 80 % of a core busy for five minutes or more. Carried in a snapshot; its
/// JSON keys are the field names. Identified by `pid` wherever a list needs an identity.
struct LongCPUProcess {
    std::int32_t pid = 0;
    std::string name;  ///< from the sample
    ProcessCategory category = ProcessCategory::system;
    std::optional<std::string> appName;
    std::optional<std::int32_t> agentPid;
    bool orphaned = false;
    double averageCPU = 0;  ///< mean percent of one core over the high samples of the run, to one decimal
    int minutes = 0;        ///< whole minutes since the run began

    /// Absent optionals are left out; the category as its raw value.
    nlohmann::json toJson() const;
    /// Absent when a non-optional key is missing or any value has the wrong type; a missing or null optional
    /// key reads as absent.
    static std::optional<LongCPUProcess> fromJson(const nlohmann::json& json);

    bool operator==(const LongCPUProcess&) const = default;
};

/// Held by the sampler from one snapshot to the next, in memory only. Processes are told apart by their
/// process key (the pid in decimal, ":", the start time in whole seconds since 1970), so a reused pid starts
/// a new run.
class LongCPUWatch {
public:
    /// One run of high load of one process.
    struct Track {
        Date since;      ///< the first sample at or above 80 % of the run
        Date lastAbove;  ///< the latest sample at or above 80 %
        double cpuSum = 0;
        int samples = 0;

        bool operator==(const Track&) const = default;
    };

    /// Takes the snapshot's processes with their keys and the snapshot's date, replaces the tracks (processes
    /// missing from the list lose theirs) and gives the processes in a run of five minutes or more, the
    /// longest-running first. A run survives samples below 80 % while its last high sample is at most 15
    /// seconds old.
    std::vector<LongCPUProcess> update(const std::vector<std::pair<std::string, ProcessSample>>& processes,
                                       Date now);

    /// The current runs by process key; empty at the start.
    const std::unordered_map<std::string, Track>& tracks() const { return tracks_; }

private:
    std::unordered_map<std::string, Track> tracks_;
};

}  // namespace vorna
