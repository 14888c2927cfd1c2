// Simulators: device pids from the table, the ordered checked kills and their wait, and the tool's run.
#include "VornaCore/assessment/Simulators.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/process/ProcessTable.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vorna::Simulators {
namespace {

using Clock = std::chrono::steady_clock;

/// Devices that are not zombies: an ended device process waiting for its parent is not left running.
int liveDevices(ProcessTable& table, std::uint32_t uid) {
    const auto readings = table.read(2.0);
    int count = 0;
    for (const std::int32_t pid : devicePids(readings, uid)) {
        const auto stat = ProcFs::readStat(pid, table.root());
        // A process that ended after the table was read has no stat any more and is not counted.
        // The stat comes from the table's own root, so both describe the same process tree.
        if (stat && stat->state != 'Z' && stat->state != 'X') ++count;
    }
    return count;
}

/// `seconds` as a clock duration: not a number or below 0 is 0, and beyond a century is a century.
Clock::duration durationOf(double seconds) {
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    // Not a number is handled before the clamp, which would pass it through into the conversion. A
    // century is about 3.2e18 nanoseconds and still fits a signed 64-bit count.
    const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, longest);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

}  // namespace

std::vector<std::int32_t> devicePids(const std::map<std::int32_t, ProcessReading>& table, std::uint32_t uid) {
    std::vector<std::int32_t> pids;
    for (const auto& [pid, reading] : table) {
        // Both tests must hold, so another user's devices are left alone. The map is ordered by
        // pid, and so is the result.
        if (reading.uid == uid && reading.path.find("/CoreSimulator/") != std::string::npos) pids.push_back(pid);
    }
    return pids;
}

StopCount forceStopDevices(double wait) {
    return forceStopDevices(wait, ProcessTable::shared(), static_cast<std::uint32_t>(::getuid()),
                            [](int pid, std::uint64_t ticks, int signal) { return ProcessSignal::send(pid, ticks, signal); });
}

StopCount forceStopDevices(double wait, ProcessTable& table, std::uint32_t uid, const Sender& send) {
    const auto readings = table.read(2.0);
    std::vector<std::int32_t> pids = devicePids(readings, uid);
    // With nothing to kill, both counts are 0 and the wait below is skipped.
    if (pids.empty()) return {};
    // Moves the launchd_sim processes to the front and keeps pid order within both groups: 200,
    // 250 and 300, with 300 being launchd_sim, become 300, 200, 250.
    std::stable_partition(pids.begin(), pids.end(),
                          [&](std::int32_t pid) { return readings.at(pid).name == "launchd_sim"; });
    // The start ticks go along with the pid so that the sender can tell the process seen in the
    // table from a later one that reuses its pid.
    for (const std::int32_t pid : pids) send(pid, readings.at(pid).startTicks, SIGKILL);

    // One count is the number of processes picked for the signal, the other the number still
    // living at the last look.
    StopCount count{.killed = static_cast<int>(pids.size()), .left = 0};
    const auto deadline = Clock::now() + durationOf(wait);
    // The body runs before the deadline is tested, so even a wait of 0 sleeps half a second and
    // counts once. Each look searches the table again and so includes devices started since the
    // kill.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        count.left = liveDevices(table, uid);
    } while (count.left > 0 && Clock::now() < deadline);
    return count;
}

std::pair<bool, std::string> shutDownAll(double timeout, const std::string& tool) {
    const double limit = std::isnan(timeout) ? 0.0 : std::max(0.0, timeout);
    // The error stream is merged into the output so that the failure message below can quote what
    // the tool printed there.
    const auto outcome = ChildProcess::run({tool, {"simctl", "shutdown", "all"}},
                                           {.timeout = limit, .standardError = ChildProcess::ErrorStream::merged});
    if (!outcome.started) {
        // Falls back to ENOENT when no error number was recorded, as 0 would yield a message that
        // speaks of success.
        const int error = outcome.startErrno != 0 ? outcome.startErrno : ENOENT;
        return {false, "xcrun not available: " + std::system_category().message(error)};
    }
    // Tested before the exit status, so a run that hit its limit is reported as unfinished
    // whatever status it has.
    if (outcome.deadlineHit) {
        // Printed from the floating-point value: no conversion to an integer that a huge timeout overflows.
        char seconds[400];
        // Rounded down first, since the format alone would print 7.9 as 8. The largest double has
        // 309 digits, which the buffer holds.
        std::snprintf(seconds, sizeof seconds, "%.0f", std::floor(limit));
        return {false, "simctl shutdown all did not finish in " + std::string(seconds) + " s; a restart frees a hung simulator"};
    }
    if (outcome.exitStatus == 0) return {true, "simctl shutdown all: done"};
    // Trimmed before it is cut, so surrounding blanks do not use up the 200 allowed.
    const std::string output = Text::trimmed(Text::validUtf8(outcome.standardOutput));
    return {false, "simctl shutdown all failed: " + Text::prefix(output, 200)};
}

}  // namespace vorna::Simulators
