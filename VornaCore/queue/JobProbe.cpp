// JobProbe: the state table, start stamps and guarded kills, a job's sample, its simulator use and its end.
#include "VornaCore/queue/JobProbe.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/process/ProcessFolder.h"
#include "VornaCore/queue/SimulatorUse.h"
#include "VornaCore/store/GuestJobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace vorna::JobProbe {

namespace {

// Observes a job through the process tree under its root pid and ends that tree. `sample` and
// `end` both take a fresh table of processes and walk it with `JobQueue::processTree`; nothing is
// kept between calls. Because a pid can be reused, killing works on pairs of pid and start stamp:
// `startTimes` records them, and `killIfStill` and `anyStill` compare them later. `ProcessAccess`
// supplies the /proc root, the clock and the way signals are sent, so it has to be handed through
// to each step.
constexpr double psTimeout = 10;

// Drops empty lines and keeps a last line without a newline, since a failed search is cut to the
// text's size: "a\n\nb" gives "a" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\v\f");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\v\f") - first + 1);
}

// Whole seconds and the remainder are converted separately, so a large tick count is not
// multiplied by 10^9 in one go and overflowed. At 100 ticks a second, 250 ticks give 2 s plus 50
// ticks, 2500000000 ns.
std::uint64_t ticksToNanos(std::uint64_t ticks) {
    const std::uint64_t perSecond = ProcFs::ticksPerSecond();
    constexpr std::uint64_t nano = 1'000'000'000;
    return (ticks / perSecond) * nano + (ticks % perSecond) * nano / perSecond;
}

/// The stopped flag by its cases in order; `guard` is set only when "guard.json" was read.
bool isStopped(const std::vector<std::int32_t>& tree, std::int32_t root, const StateTable& states,
               const std::unordered_set<std::int32_t>& paused, const std::optional<OverloadGuard>& guard) {
    // With no table there is no state to check, so the held ids alone decide.
    if (states.empty()) return !paused.empty();
    for (const std::int32_t pid : tree) {
        const auto state = states.find(pid);
        // Being held is not enough: a process that has been continued or has ended since it was
        // recorded does not count.
        if (paused.contains(pid) && state != states.end() && state->second.stopped) return true;
    }
    // The simulators of a job may live outside its tree, so a second case looks up the devices
    // under the pid of the root's parent. The job counts as stopped when one of them is a root the
    // guard paused and is stopped right now. Ids given by the caller leave `guard` empty and end
    // here.
    if (!guard || !guard->turnDevices) return false;
    const auto rootState = states.find(root);
    if (rootState == states.end()) return false;
    const auto devices = guard->turnDevices->find(rootState->second.parent);
    if (devices == guard->turnDevices->end()) return false;
    for (const auto& stopped : guard->paused) {
        const bool ofTurn = std::find(devices->second.begin(), devices->second.end(), stopped.root) != devices->second.end();
        const auto state = states.find(stopped.root);
        if (ofTurn && state != states.end() && state->second.stopped) return true;
    }
    return false;
}

}  // namespace

void sleepFor(double seconds) {
    if (std::isfinite(seconds) && seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, longestSleep)));
    }
}

StateTable stateTable(const JobQueue::ProcessAccess& access) {
    StateTable table;
    const auto pids = ProcFs::listPids(access.root);
    if (!pids) return table;
    for (const int pid : *pids) {
        // A process that ended between the listing and this read is left out.
        if (const auto stat = ProcFs::readStat(pid, access.root)) table[pid] = {stat->ppid, stat->state == 'T'};
    }
    return table;
}

std::uint64_t startTime(std::int32_t pid, const JobQueue::ProcessAccess& access) {
    return ProcFs::startStamp(pid, access.root);
}

JobQueue::StartTimes startTimes(const std::vector<std::int32_t>& pids, const JobQueue::ProcessAccess& access) {
    JobQueue::StartTimes starts;
    for (const std::int32_t pid : pids) {
        if (!starts.contains(pid)) starts.emplace(pid, startTime(pid, access));
    }
    return starts;
}

void killIfStill(const JobQueue::StartTimes& starts, const JobQueue::ProcessAccess& access) {
    for (const auto& [pid, stamp] : starts) {
        if (stamp != 0) access.signal(pid, SIGKILL, stamp);
    }
}

bool anyStill(const JobQueue::StartTimes& starts, const JobQueue::ProcessAccess& access) {
    for (const auto& [pid, stamp] : starts) {
        // A process unreadable both then and now has stamp 0 each time, so without the first test
        // a vanished one would count as running.
        if (stamp != 0 && startTime(pid, access) == stamp) return true;
    }
    return false;
}

std::optional<std::uint64_t> fileSize(int fd) {
    struct stat status {};
    // Pipes and terminals have no meaningful size, hence the test for a regular file; a negative
    // size would turn into a huge number in the cast below.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

std::uint64_t footprint(const std::vector<std::int32_t>& pids, const JobQueue::ProcessAccess& access) {
    std::uint64_t total = 0;
    for (const std::int32_t pid : pids) {
        const ProcessFolder folder(pid, access.root);
        if (const auto status = folder.status(); status && status->footprintBytes) total += *status->footprintBytes;
    }
    return total;
}

std::pair<JobActivitySample, std::vector<std::int32_t>> sample(
    std::int32_t root, const std::vector<int>& outputFDs, const std::optional<std::unordered_set<std::int32_t>>& paused,
    const std::filesystem::path& store, const JobQueue::ProcessAccess& access) {
    // One table serves both the tree walk and the stopped check, so the two agree on the
    // processes.
    const StateTable states = stateTable(access);
    JobQueue::ParentTable parents;
    for (const auto& [pid, state] : states) parents.emplace(pid, state.parent);
    const auto tree = JobQueue::processTree(root, parents);

    std::optional<OverloadGuard> guard;
    std::unordered_set<std::int32_t> held;
    if (paused) {
        held = *paused;
    } else {
        // When nothing can be loaded, an empty guard stands in, and the held ids then come from
        // the guest jobs alone.
        guard = OverloadGuard::load(store).value_or(OverloadGuard{});
        for (const auto& stopped : guard->paused) held.insert(stopped.pids.begin(), stopped.pids.end());
        const auto guests = GuestJobs::heldPids(store);
        held.insert(guests.begin(), guests.end());
    }

    JobActivitySample result;
    result.stopped = isStopped(tree, root, states, held, guard);
    std::uint64_t ticks = 0;
    for (const std::int32_t pid : tree) {
        const ProcessFolder folder(pid, access.root);
        if (const auto stat = folder.stat()) {
            // The time of children already waited for is included, so the total does not lose the
            // work of short-lived children when they are reaped.
            ticks += stat->userTicks + stat->systemTicks + stat->childUserTicks + stat->childSystemTicks;
        }
        if (const auto disk = folder.disk()) result.diskBytes += disk->read + disk->written;
    }
    result.cpuNanos = ticksToNanos(ticks);
    result.uptime = access.now();
    // An empty list leaves `outputBytes` at its initial value, while a listed descriptor without a
    // size adds 0.
    if (!outputFDs.empty()) {
        std::uint64_t bytes = 0;
        for (const int fd : outputFDs) bytes += fileSize(fd).value_or(0);
        result.outputBytes = bytes;
    }
    return {result, tree};
}

// Goes from cheap to costly: command names first, full command lines only if a simulator tool
// runs, and `names` only if a line seems to name a device. A failed first `ps` reads as no use; a
// failed second one still reports use, but without devices.
SimulatorUsage simulatorUse(const std::vector<std::int32_t>& tree, const DeviceNames& names,
                          const JobQueue::ProcessAccess& access) {
    if (tree.empty()) return {};
    std::string list;
    for (const std::int32_t pid : tree) list += (list.empty() ? "" : ",") + std::to_string(pid);
    // The "=" after the column leaves its heading empty, so `ps` prints no header line that could
    // be taken for a process.
    const auto commands = JobQueue::ps({"-o", "comm=", "-p", list}, psTimeout, access);
    if (!commands) return {};
    bool usesTool = false;
    for (const auto& line : lines(*commands)) {
        const std::string command = trimmed(line);
        const std::size_t slash = command.rfind('/');
        // The command may be a path, and only the part after the last slash is looked up:
        // "/opt/bin/tool" is checked as "tool".
        if (vorna::SimulatorUse::tools().contains(slash == std::string::npos ? command : command.substr(slash + 1))) {
            usesTool = true;
        }
    }
    if (!usesTool) return {};
    const auto arguments = lines(JobQueue::ps({"-o", "args=", "-p", list}, psTimeout, access).value_or(""));
    const bool namesDevice = std::any_of(arguments.begin(), arguments.end(), [](const std::string& line) {
        return line.find("name=") != std::string::npos || !vorna::SimulatorUse::udids(line).empty();
    });
    if (!namesDevice) return {true, {}};
    return {true, vorna::SimulatorUse::devices(arguments, names ? names() : std::map<std::string, std::string>{})};
}

void end(std::int32_t root, double grace, const JobQueue::ProcessAccess& access) {
    // Pid 1 is the ancestor of nearly everything on the system, so a tree walked from there must
    // not be signalled.
    if (root < 2) return;
    const auto tree = JobQueue::processTree(root, JobQueue::parentTable(access));
    // Recorded before the first signal, so that the later SIGKILL reaches only the processes seen
    // here and not new owners of their pids.
    auto starts = startTimes(tree, access);
    JobQueue::terminate(tree, starts, access);
    sleepFor(grace);
    const std::uint64_t rootStart = starts[root];
    // If the root has ended, its pid may belong to a stranger, whose children must not be added.
    if (rootStart != 0 && startTime(root, access) == rootStart) {
        for (const std::int32_t pid : JobQueue::processTree(root, JobQueue::parentTable(access))) {
            // Ids recorded earlier keep their first stamp; a new one would match a process that
            // took over the pid during the grace time.
            if (!starts.contains(pid)) starts.emplace(pid, startTime(pid, access));
        }
    }
    // Uses the recorded stamps rather than the new tree, so descendants that lost their parent
    // during the grace time, and so dropped out of the walk, are still reached.
    killIfStill(starts, access);
}

}  // namespace vorna::JobProbe
