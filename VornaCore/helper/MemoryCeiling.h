// MemoryCeiling: a process's memory limit as a transient systemd scope of the user's own service manager.
#pragma once

#include "VornaCore/base/Result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorna::MemoryCeiling {

/// Where the operations look. Tests point them at a private bus with a fake manager and at fixture trees.
struct Roots {
    /// The bus of the user's systemd manager; empty: the session bus.
    std::string busAddress;
    /// The folder holding "proc".
    std::string procRoot = "/";
    /// Where the cgroup v2 hierarchy is mounted; empty: the cgroup2 mount of ROOT/proc/self/mountinfo.
    std::string cgroupRoot;
    /// How long `set` waits for the manager to move the process into its scope, in seconds.
    double moveDeadline = 5.0;
};

/// Ceilings at or above this many megabytes are this many: the limit is a 32-bit figure for every caller.
inline constexpr std::int64_t largestMegabytes = 2147483647;

/// Whether ceilings can be set: a user manager answers on the bus and the memory controller is enabled for
/// its control group. The error says why not.
Status available(const Roots& roots = {});

/// Caps `pid` at `megabytes` (capped at `largestMegabytes`) of memory with no swap, so that passing the limit
/// ends the process (the kernel's OOM killer acts inside the scope only). The process is moved into the scope
/// "velmo-ceiling-<pid>-<start ticks>.scope" of the user's manager, which children it starts afterwards share;
/// when it sits in that scope already, the scope's limit is changed. Megabytes of 0 or less lift the limit of
/// its scope (nothing to do without one). The process is named by its pid and start ticks: one whose pid
/// changed hands during the call gets no ceiling ("the process ended"). Pid 0, 1, negative pids and this
/// process are refused without a bus call. Absent on success, else "SET_MEMLIMIT_PROPERTIES: " and the reason.
std::optional<std::string> set(std::int32_t pid, std::int64_t megabytes, const Roots& roots = {});

/// The memory limit in force for a process's own control group.
struct Limit {
    std::int32_t megabytes = -1;  ///< -1: no limit
    bool fatal = false;           ///< no swap either: passing the limit ends the process
    bool operator==(const Limit&) const = default;
};

/// memory.max of the process's cgroup ("max": no limit; bytes as whole megabytes, capped like `set`) and
/// whether memory.swap.max is "0"; absent when the process or its files cannot be read.
std::optional<Limit> get(std::int32_t pid, const Roots& roots = {});

/// The effective user id of the process (its "status"); absent when it cannot be read.
std::optional<std::uint32_t> owner(std::int32_t pid, const std::string& procRoot = "/");

}  // namespace vorna::MemoryCeiling
