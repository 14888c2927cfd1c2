// ProcessReading: the raw reading of one process (ids, owner, names, start time, cumulative counters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorna {

/// Held in memory only; the sampler turns two readings of a process into a `ProcessSample`.
/// A basic reading has the six optional counters absent, `path` and `arguments` empty and `responsiblePid`
/// equal to `pid`; reading the details fills them.
struct ProcessReading {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;  ///< owner's user id
    /// The kernel's process name; once the details are read and `path` is known, the last component of `path`.
    std::string name;
    /// Executable path; empty until the details are read, and for processes of other users.
    std::string path;
    /// The arguments joined with single spaces, at most 400 characters and then "…"; empty like `path`.
    std::string arguments;
    /// Whole seconds since 1970; with `pid` it names one process instance across pid reuse.
    std::uint64_t startTime = 0;
    /// The raw start of PID/stat, in clock ticks since boot (`ProcFs::Stat::startTicks`): exact where
    /// `startTime` is not, so it is what a signal checks before it is sent (`ProcessSignal::send`).
    std::uint64_t startTicks = 0;
    std::optional<std::uint64_t> cpuNanos;        ///< user plus system time since the start
    std::optional<std::uint64_t> footprintBytes;  ///< physical memory footprint
    std::optional<std::uint64_t> residentBytes;
    std::optional<std::uint64_t> diskReadBytes;   ///< read from storage since the start
    std::optional<std::uint64_t> diskWriteBytes;  ///< written to storage since the start
    /// The process held responsible for this one (the app that launched a helper); its own pid when there is
    /// none to name.
    std::int32_t responsiblePid = 0;
    std::optional<std::int64_t> readyThreads;  ///< running threads

    bool operator==(const ProcessReading&) const = default;
};

}  // namespace vorna
