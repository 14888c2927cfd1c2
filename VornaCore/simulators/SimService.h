// SimService: the simulator service's users, its restart, and the commands that would take it down.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/queue/JobProcesses.h"
#include "VornaCore/queue/SimHealth.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct QueueTicket;

namespace SimService {

inline constexpr std::string_view serviceName = "com.apple.CoreSimulator.CoreSimulatorService";

/// Whether the command line would kill, stop or shut down the simulator service: killall or pkill of it, a
/// launchctl kickstart/stop/bootout/kill/remove of it, a kill of a "$(...)" naming it, or "simctl shutdown all",
/// each within one shell command. Compiled once; a command that outlasts the match limit counts as harmless.
bool killsService(std::string_view command);

/// Who depends on the service right now.
struct Users {
    std::vector<std::string> devices;  ///< the booted simulators' names, each once, sorted
    std::vector<std::string> jobs;     ///< running queue jobs of this machine that need a simulator, in ticket order
    std::vector<std::string> apps;     ///< "Claude", "Simulator", "Xcode" as seen running, sorted

    bool isEmpty() const { return devices.empty() && jobs.empty() && apps.empty(); }
    nlohmann::json toJson() const;
    bool operator==(const Users&) const = default;
};

/// The users in the bytes of `ps -axo comm=,args=` (absent: no listing, so only the jobs), the tickets and the
/// simulators' names by upper-case UDID.
Users usersIn(const std::optional<std::string>& listing, const std::vector<QueueTicket>& tickets,
              const std::map<std::string, std::string>& names);
/// The same over this machine's `ps` (the setting "psToolPath", or `access.psProgram`), limited to 10 s.
Users users(const std::vector<QueueTicket>& tickets, const std::map<std::string, std::string>& names,
            const JobQueue::ProcessAccess& access = {});

/// The service's process id in the bytes of `ps -xo pid=,comm=`: the first line ending with the service's name
/// whose first word is a decimal number above 1 that fits 32 bits.
std::optional<std::int32_t> serviceProcess(std::string_view listing);

/// Where a restart looks and what it waits with; tests fake `ps`, the tool, the clock and the sleeps.
struct Restarting {
    SimHealth::Probing probing;        ///< the store and the tool of the checks; the log goes to the same store
    JobQueue::ProcessAccess access;    ///< `ps` and the /proc root
    Clock now;                         ///< absent: the system clock
    std::function<void(double seconds)> sleep;  ///< absent: `JobProbe::sleepFor`
};

/// Ends the service (SIGTERM, SIGKILL after 5 s to the same process), logs "simulators_restarted" with `actor`,
/// resets the health record and returns a forced check, or a second one 30 s later when the first is not a
/// clean answer. The process is acted on only while /proc still shows the service's name and the start read
/// once before the first signal.
SimHealth restart(const std::string& actor, const Restarting& restarting = {});

}  // namespace SimService
}  // namespace vorna
