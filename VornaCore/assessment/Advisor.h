// Advisor: the load verdict of one sample for AI agents, with reasons, job counts, advice and heavy processes.
#pragma once

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/sampling/SystemMetrics.h"
#include "VornaCore/store/VornaConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorna {

namespace Advisor {

/// The assessment of one sample: pure over its inputs, so the same inputs always give the same record.
/// - `apps`: the sample's app groups, candidates for quitting (never those in `config.neverSuggest`);
/// - `aiTasks`: the AI processes, candidates for the heavy list;
/// - `hung`: names of processes stuck in the kernel, kept in the record as given;
/// - `slotCeiling`: the queue's upper bound of parallel jobs (`QueueGuardSettings::slotCeiling`);
/// - `runningJobs`: queue jobs now running on this machine (`jobsRunningHere`), which share the build threads.
/// The record's `admissionSlots` is left absent: the sampler smooths it with its `SlotSmoother`.
/// Figures that are not finite never make it fail: they meet no threshold, count as 0 jobs or threads, and
/// a free-core count that is not finite leaves `freeCores` absent rather than unwritable.
Assessment assess(const SystemMetrics& metrics, const std::vector<AppGroup>& apps,
                  const std::vector<ProcessSample>& aiTasks, const std::vector<std::string>& hung,
                  const VornaConfig& config, std::int64_t slotCeiling, std::int64_t runningJobs);

/// The share of the whole machine a process or app takes: its processor percent over 100 × the logical
/// cores (over 100 alone when there are none) plus its bytes over the total memory (taken as 1 when 0).
double impact(double cpuPercent, std::uint64_t memoryBytes, const SystemMetrics& metrics);

}  // namespace Advisor

}  // namespace vorna
