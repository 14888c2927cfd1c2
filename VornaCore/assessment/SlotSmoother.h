// SlotSmoother: the admission slots over the last minute: a drop counts at once, a rise only once it has held.
#pragma once

#include <cstdint>
#include <vector>

namespace vorna {

/// Kept by a sampler for its life and never saved, so a restart begins with an empty window. Times are
/// seconds of a monotonic clock (the system uptime).
class SlotSmoother {
public:
    /// Readings older than this many seconds leave the window.
    static constexpr double window = 60;

    /// Records `slots` at time `at` and gives the smoothed count: once the window reaches back at least half
    /// its length, the smaller of `slots` and the lower median of the window's counts; before that `slots`.
    std::int64_t add(std::int64_t slots, double at);

private:
    struct Reading {
        double at;
        std::int64_t slots;
    };
    std::vector<Reading> readings_;  ///< oldest first
};

}  // namespace vorna
