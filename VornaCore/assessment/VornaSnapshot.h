// VornaSnapshot: one complete picture of the machine (metrics, verdicts, heavy processes, apps, sensors).
#pragma once

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/assessment/Health.h"
#include "VornaCore/assessment/LongCPUWatch.h"
#include "VornaCore/assessment/ZombieReport.h"
#include "VornaCore/drives/MonitorExtras.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/sampling/SensorReport.h"
#include "VornaCore/sampling/SystemMetrics.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace vorna {

/// Built by the `Sampler`, kept by the store as "status.json" and read by every program of the family; its JSON
/// keys are the field names. A plain value without equality: two snapshots are never compared as wholes.
struct VornaSnapshot {
    SystemMetrics metrics;
    Assessment assessment;
    std::vector<ProcessSample> processes;  ///< the heaviest processes, in impact order
    std::vector<AppGroup> apps;            ///< the chosen app groups, in app order
    std::vector<ProcessSample> aiTasks;    ///< AI-task processes in impact order; at most 40 from the sampler
    std::optional<SensorReport> sensors;
    std::optional<Health> health;
    std::optional<ZombieReport> zombies;
    std::optional<std::vector<LongCPUProcess>> longCPU;
    /// The slow extra readings (drive health, device batteries, latency, public address, external disks),
    /// attached by the host; the sampler never fills them.
    std::optional<MonitorExtras> extras;

    /// The five required fields always, each optional one only when present (never as null).
    nlohmann::json toJson() const;
    /// Absent when a required key is missing or fails to decode, or a present optional one fails to decode
    /// ("extras" of the wrong shape fails the snapshot); a missing or null optional key reads as absent; other keys are ignored.
    static std::optional<VornaSnapshot> fromJson(const nlohmann::json& json);
};

}  // namespace vorna
