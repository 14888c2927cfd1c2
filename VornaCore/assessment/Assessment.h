// Assessment: the load verdict of one snapshot for AI agents: level, reasons, job counts, advice, admission slots.
#pragma once

#include "VornaCore/assessment/LoadLevel.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/process/ProcessSample.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// A plain value built by `Advisor::assess` and carried by every snapshot into "status.json"; the job queue,
/// the overload guard, the compact answers and the notices all read this one form.
///
/// A record from the advisor has the four reason lists present and of one length (entry i of each is the same
/// reason), `level` ok exactly when they are empty, `recommendedParallelJobs` 0 when critical, at most 1 when
/// overloaded and at least 1 otherwise, and `admissionSlots` never above `recommendedParallelJobs`.
struct Assessment {
    LoadLevel level = LoadLevel::ok;  ///< the highest level among the reasons
    std::vector<std::string> reasons;  ///< full English sentences with the measured values, most severe first
    std::vector<std::string> reasonsRu;  ///< the same reasons in Russian
    std::optional<std::vector<std::string>> reasonsHe;  ///< the same reasons in Hebrew
    std::optional<std::vector<std::string>> reasonsEn;  ///< the same reasons as short English phrases
    std::int64_t recommendedParallelJobs = 0;  ///< heavy jobs an agent may run at once now; 0 means none
    std::int64_t recommendedBuildThreads = 1;  ///< threads one build should use; at least 1
    std::vector<std::string> advice;  ///< English sentences addressed to AI agents
    std::vector<AppGroup> quitCandidates;  ///< the owner's heavy apps an agent may propose to quit; at most 8
    std::vector<ProcessSample> heavyAITasks;  ///< the AI processes that weigh on the machine; at most 10
    std::vector<std::string> hungProcesses;  ///< names of processes stuck in the kernel
    /// The smoothed number of parallel jobs the queue may admit; absent until the sampler has a previous sample.
    std::optional<std::int64_t> admissionSlots;
    std::optional<double> freeCores;  ///< idle processor capacity in cores
    std::optional<double> freeMemoryBytes;  ///< memory heavy jobs may use without swapping (MemAvailable)

    /// The further jobs that may start here while `runningHere` queue jobs run on this machine: the admission
    /// slots (else `recommendedParallelJobs`) minus the running jobs, never below 0.
    std::int64_t freeSlots(std::int64_t runningHere) const;

    /// One key per field; the lists are written also when empty, the five optional fields only when present.
    nlohmann::json toJson() const;
    /// Absent when one of the nine non-optional keys is missing or any value has the wrong type (the level
    /// included); the optional keys may be missing or null; other keys are ignored.
    static std::optional<Assessment> fromJson(const nlohmann::json& json);

    bool operator==(const Assessment&) const = default;
};

}  // namespace vorna
