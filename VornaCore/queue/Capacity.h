// Capacity: the machine's free cores and memory as admission weighs them, and what a starting job reserves.
#pragma once

#include <cstdint>
#include <optional>

namespace vorna {

struct Assessment;
struct QueueTicket;

/// A plain value.
struct Capacity {
    /// Memory a starting job needing a simulator is expected to take: 4 GiB.
    static constexpr double simulatorJobBytes = 4294967296.0;
    /// Memory any other starting job is expected to take: 2.5 GiB.
    static constexpr double jobBytes = 2684354560.0;

    double cores = 0;  ///< free processor cores
    double memoryBytes = 0;  ///< free memory in bytes

    /// The assessment's free cores and memory; absent when it lacks either figure.
    static std::optional<Capacity> of(const Assessment& assessment);

    /// Cores a candidate needs while `recent` jobs have started recently: two for each, two for itself.
    static double coresNeeded(std::int64_t recent);
    /// The memory `ticket` is expected to take while it starts.
    static double reservation(const QueueTicket& ticket);

    bool operator==(const Capacity&) const = default;
};

}  // namespace vorna
