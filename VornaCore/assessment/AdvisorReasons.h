// AdvisorReasons: the advisor's seven load checks, each giving at most one reason in its four wordings.
#pragma once

#include "VornaCore/assessment/LoadLevel.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::AdvisorReasons {

/// One reason: its level, a full English sentence with the measured values, the Russian and Hebrew texts, and
/// a short English phrase.
struct Reason {
    LoadLevel level;
    std::string english;
    std::string russian;
    std::string hebrew;
    std::string shortEnglish;

    bool operator==(const Reason&) const = default;
};

/// Processor use (a fraction) against the 1-minute load average on `cores` logical cores.
std::optional<Reason> processor(double usage, double loadAverage1m, std::int64_t cores);

/// The memory pressure text ("critical", "warning", anything else normal), else the used fraction with the
/// available bytes.
std::optional<Reason> memory(std::string_view pressure, double usedFraction, double availableBytes);

/// Pages swapped out per second.
std::optional<Reason> swapping(double swapOutsPerSecond);

/// The thermal state text ("critical", "serious", "fair", anything else nominal).
std::optional<Reason> heat(std::string_view thermalState);

/// Many processes waiting for the processor without it being saturated (often hung I/O).
std::optional<Reason> waiting(double loadAverage1m, double usage, std::int64_t cores);

/// `count` processes hung in the kernel, some of them the simulator's when `simulator` is true.
std::optional<Reason> hung(std::size_t count, bool simulator);

/// Free space of the boot volume in gibibytes.
std::optional<Reason> bootDisk(double freeGiB);

/// Whether a hung process belongs to the iOS Simulator: its name ends in "_sim" or is "simdiskimaged".
bool isSimulatorProcess(std::string_view name);

}  // namespace vorna::AdvisorReasons
