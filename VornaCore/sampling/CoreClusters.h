// CoreClusters: how many logical processors are performance and efficiency processors, and which are which.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct CoreClusters {
    /// A group of processors of one kind; "Efficiency" (exactly) names the efficiency kind.
    struct Level {
        std::string name;
        std::int64_t cores = 0;
    };

    std::int64_t performance = 0;
    std::int64_t efficiency = 0;

    /// Efficiency processors are those of the levels named "Efficiency"; there is always at least one
    /// performance processor, and never more efficiency processors than the others leave.
    static CoreClusters from(const std::vector<Level>& levels, std::int64_t logical);

    /// This machine's clusters, computed once per process.
    static const CoreClusters& current();
    /// `current()` for the live root, else the clusters of the layout below `root`.
    static CoreClusters of(const std::string& root);

    bool operator==(const CoreClusters&) const = default;
};

/// The processors of a machine by kind. The kernel names a hybrid processor's efficiency processors in
/// ROOT/sys/devices/cpu_atom/cpus (Intel); elsewhere they are those of the lowest cpu_capacity when the
/// capacities differ (Arm big.LITTLE).
struct ProcessorLayout {
    std::int64_t logical = 0;     ///< online processors
    std::vector<int> efficiency;  ///< numbers of the efficiency processors, ascending

    /// "Performance" and "Efficiency" levels; none on a machine of one kind.
    std::vector<CoreClusters::Level> levels() const;

    static ProcessorLayout read(const std::string& root = "/");
    /// The live layout, read once per process: processors do not change kind.
    static const ProcessorLayout& current();
    /// `current()` for the live root, else a fresh read of `root`.
    static ProcessorLayout of(const std::string& root);

    bool operator==(const ProcessorLayout&) const = default;
};

/// The number of online processors in ROOT/sys/devices/system/cpu/online, else of the processor lines in
/// ROOT/proc/stat; absent when neither can be read.
std::optional<std::int64_t> onlineProcessors(const std::string& root = "/");

/// The processor numbers of a kernel CPU list ("0-3,8,10-11"); absent when it is not one.
std::optional<std::vector<int>> parseCpuList(std::string_view text);

}  // namespace vorna
