// SystemMetrics: the machine's processor, memory, volumes, thermal state and low-power mode over one interval.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/sampling/SystemReading.h"
#include "VornaCore/sampling/SystemSources.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// Shares are fractions from 0 to 1. Built from two readings by `between`; stored in the snapshot.
struct SystemMetrics {
    struct CPU {
        double usage = 0;                  ///< busy share of all processor time over the interval
        std::int64_t logicalCores = 0;     ///< online processors
        std::int64_t performanceCores = 0;
        std::int64_t efficiencyCores = 0;
        double loadAverage1m = 0;
        double loadAverage5m = 0;
        double freeCores = 0;              ///< idle capacity in processors: (1 − usage) × logicalCores
        std::optional<double> user;        ///< user and nice time
        std::optional<double> system;      ///< kernel time, interrupts included
        std::optional<std::vector<double>> cores;  ///< per processor, efficiency processors first
        std::optional<double> loadAverage15m;      ///< always present in values built by `between`

        /// The mean use of the first `efficiencyCores` entries of `cores`.
        std::optional<double> efficiencyUsage() const;
        /// The mean of `cores` over [first, end); absent for an empty or out-of-range span.
        std::optional<double> meanUsage(std::int64_t first, std::int64_t end) const;
        /// The mean use of the entries after the efficiency processors.
        std::optional<double> performanceUsage() const;

        /// The optional fields are left out when absent.
        nlohmann::json toJson() const;
        /// Absent when a required key is missing or any value has the wrong type.
        static std::optional<CPU> fromJson(const nlohmann::json& json);

        bool operator==(const CPU&) const = default;
    };

    struct Memory {
        std::uint64_t totalBytes = 0;
        std::uint64_t usedBytes = 0;        ///< app + wired + compressed, at most `totalBytes`
        std::uint64_t appBytes = 0;         ///< anonymous and shared-memory pages
        std::uint64_t wiredBytes = 0;       ///< kernel memory that cannot be reclaimed
        std::uint64_t compressedBytes = 0;  ///< the compressed swap cache (zswap)
        std::uint64_t cachedBytes = 0;      ///< file pages and reclaimable kernel caches; counted as available
        std::uint64_t availableBytes = 0;   ///< `totalBytes` − `usedBytes`
        /// The kernel's MemAvailable: what new work can have without swapping, the page cache it can drop
        /// included. Absent where the kernel does not tell it and in records written before it was kept.
        std::optional<std::uint64_t> memAvailableBytes;
        std::string pressure = "normal";    ///< "normal", "warning" or "critical"
        std::uint64_t swapUsedBytes = 0;
        std::uint64_t swapTotalBytes = 0;
        double swapOutsPerSecond = 0;

        nlohmann::json toJson() const;
        static std::optional<Memory> fromJson(const nlohmann::json& json);

        bool operator==(const Memory&) const = default;
    };

    struct Volume {
        std::string path;            ///< the mount point
        std::string name;            ///< the file system's label, else the last component of `path`
        std::int64_t totalBytes = 0;
        std::int64_t freeBytes = 0;  ///< what an unprivileged user can still write

        nlohmann::json toJson() const;
        static std::optional<Volume> fromJson(const nlohmann::json& json);

        bool operator==(const Volume&) const = default;
    };

    Date timestamp;             ///< when `between` ran, by the wall clock
    double sampleSeconds = 0;   ///< between the two readings, at least 0.001
    CPU cpu;
    Memory memory;
    std::vector<Volume> volumes;
    std::string thermalState = "unknown";  ///< "nominal", "fair", "serious", "critical" or "unknown"
    bool lowPowerMode = false;

    /// The metrics of the interval from `earlier` to `later`, with memory, volumes and thermal state as
    /// they are now. A counter that went backwards between the readings (a failed read, a processor
    /// taken offline) counts as no change, so it never shows as full use or a burst of swapping.
    static SystemMetrics between(const SystemReading& earlier, const SystemReading& later,
                                 const SystemSources& sources = {});

    /// The volume mounted at "/", else the first one.
    std::optional<Volume> bootVolume() const;

    /// The store form: one key per field, "timestamp" in ISO 8601.
    nlohmann::json toJson() const;
    /// Absent when any of the seven keys is missing or a value has the wrong type; other keys are ignored.
    static std::optional<SystemMetrics> fromJson(const nlohmann::json& json);

    bool operator==(const SystemMetrics&) const = default;
};

}  // namespace vorna
