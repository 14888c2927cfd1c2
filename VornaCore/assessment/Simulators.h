// Simulators: the processes of running simulator devices, their forced stop, and the control tool's "shutdown all".
#pragma once

#include "VornaCore/base/ProcessSignal.h"
#include "VornaCore/process/ProcessReading.h"
#include "VornaCore/store/ToolPaths.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorna {

class ProcessTable;

namespace Simulators {

/// The pids, ascending, of `uid`'s processes whose executable path contains "/CoreSimulator/".
std::vector<std::int32_t> devicePids(const std::map<std::int32_t, ProcessReading>& table, std::uint32_t uid);

struct StopCount {
    int killed = 0;  ///< device processes found
    int left = 0;    ///< device processes still there when the wait ended
    bool operator==(const StopCount&) const = default;
};

/// How a signal is sent: `ProcessSignal::send`; tests record the order.
using Sender = std::function<ProcessSignal::Outcome(int pid, std::uint64_t startTicks, int signal)>;

/// Kills the caller's device processes, every "launchd_sim" first, each through a pinned, checked SIGKILL (a
/// pid reused since the table read is not hit), then re-reads the table every 500 ms for up to `wait` seconds
/// until none is left (zombies do not count). Returns at once, without sleeping, when there are none.
StopCount forceStopDevices(double wait);
StopCount forceStopDevices(double wait, ProcessTable& table, std::uint32_t uid, const Sender& send);

/// Runs "simctl shutdown all" with the simulator control tool, output and errors in one pipe, for up to
/// `timeout` seconds (its whole process group is then ended). Ok with "simctl shutdown all: done" on status 0.
std::pair<bool, std::string> shutDownAll(double timeout, const std::string& tool = ToolPaths::simulatorTool());

}  // namespace Simulators
}  // namespace vorna
