// JobActivity: a running job's samples turned into running and silent time, and a clock that leaves out held time.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace vorna {

/// One look at a job's process tree.
struct JobActivitySample {
    double uptime = 0;         ///< seconds of the clock that stops during suspend, when the sample was taken
    std::uint64_t cpuNanos = 0;   ///< processor time used so far by the job's processes
    std::uint64_t diskBytes = 0;  ///< bytes read and written so far by the job's processes
    std::optional<std::uint64_t> outputBytes;  ///< total size of the output files; absent when none is watched
    bool stopped = false;      ///< the job was paused

    bool operator==(const JobActivitySample&) const = default;
};

/// How long a job has run, and how long it has been silent without a break; paused time counts for neither.
/// A value owned by one watcher.
struct JobActivity {
    static constexpr double cpuShare = 0.01;       ///< of one core: more is activity
    static constexpr double diskPerSecond = 4096;  ///< bytes: more is activity
    static constexpr double maxStep = 120;         ///< seconds: a longer gap (a sleep) counts as this

    double silent = 0;
    double running = 0;
    std::optional<JobActivitySample> last;

    /// Counts the step from `last` to `sample` and keeps `sample` as `last`. A step that goes back or not at all,
    /// touches a paused sample, or is a gap longer than `maxStep` next to a paused sample counts for nothing.
    void add(const JobActivitySample& sample);
};

/// A job's running time without the time it was held; shared between threads.
class JobClock {
public:
    explicit JobClock(double start) : start_(start) {}

    void addHeld(double seconds);
    /// `now` minus the start minus the held time, at least 0; on the clock `start` was given in.
    double running(double now) const;

private:
    mutable std::mutex lock_;
    double start_;
    double held_ = 0;
};

}  // namespace vorna
