// JobProbe: looks at a running job's processes (activity, pauses, simulator use, start stamps) and ends them.
#pragma once

#include "VornaCore/queue/JobActivity.h"
#include "VornaCore/queue/JobProcesses.h"
#include "VornaCore/store/VornaStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorna::JobProbe {

struct ProcessState {
    std::int32_t parent = 0;
    bool stopped = false;  ///< state "T"; the tracing stop "t" is not a pause
    bool operator==(const ProcessState&) const = default;
};
using StateTable = std::unordered_map<std::int32_t, ProcessState>;

/// Every process's parent and stopped flag from ROOT/proc; empty when /proc cannot be listed.
StateTable stateTable(const JobQueue::ProcessAccess& access = {});

/// `ProcFs::startStamp`: microseconds since 1970, 0 when unreadable or a zombie.
std::uint64_t startTime(std::int32_t pid, const JobQueue::ProcessAccess& access = {});
/// The stamp of each id; an id listed twice keeps its first entry.
JobQueue::StartTimes startTimes(const std::vector<std::int32_t>& pids, const JobQueue::ProcessAccess& access = {});

/// SIGKILL to each recorded process that still has its recorded stamp (0 never matches); the process is pinned
/// before its stamp is checked, so a pid reused meanwhile is never hit.
void killIfStill(const JobQueue::StartTimes& starts, const JobQueue::ProcessAccess& access = {});
/// Whether some recorded process still runs with its recorded stamp.
bool anyStill(const JobQueue::StartTimes& starts, const JobQueue::ProcessAccess& access = {});

/// The size of the regular file behind `fd`; nothing for other kinds and for a closed or negative descriptor.
std::optional<std::uint64_t> fileSize(int fd);
/// The sum of the processes' own memory (anonymous, shared and swapped); unreadable ones add 0.
std::uint64_t footprint(const std::vector<std::int32_t>& pids, const JobQueue::ProcessAccess& access = {});

/// One look at the job under `root`: processor time and disk bytes of the tree, the output files' size and
/// whether the job is paused. `paused` given: those ids are the held ones and nothing else is read; absent:
/// the trees the overload guard stopped ("guard.json" of `store`) and the ids the guest jobs hold.
std::pair<JobActivitySample, std::vector<std::int32_t>> sample(
    std::int32_t root, const std::vector<int>& outputFDs,
    const std::optional<std::unordered_set<std::int32_t>>& paused = std::nullopt,
    const std::filesystem::path& store = VornaStore::directory(), const JobQueue::ProcessAccess& access = {});

/// Simulator UDID to name, asked only when the job's command lines may name a device.
using DeviceNames = std::function<std::map<std::string, std::string>()>;

struct SimulatorUsage {
    bool uses = false;
    std::map<std::string, std::string> devices;  ///< upper-case UDID to name
    bool operator==(const SimulatorUsage&) const = default;
};

/// Whether the tree runs a simulator tool, and which devices its command lines name (through `ps`).
SimulatorUsage simulatorUse(const std::vector<std::int32_t>& tree, const DeviceNames& names,
                          const JobQueue::ProcessAccess& access = {});

/// The longest sleep of `sleepFor`, in seconds (about 31 years): longer ones would overflow the clock's ticks.
inline constexpr double longestSleep = 1e9;

/// Sleeps on this thread, at most `longestSleep`; a time that is not a finite number above 0 is none.
void sleepFor(double seconds);

/// Ends the tree under `root` (2 or more): SIGTERM and SIGCONT to the processes recorded now, `grace` seconds
/// on this thread (not finite or below 0: none), then, while the root still runs, the children it started
/// meanwhile are recorded too, and every recorded process that still runs gets SIGKILL.
void end(std::int32_t root, double grace, const JobQueue::ProcessAccess& access = {});

}  // namespace vorna::JobProbe
