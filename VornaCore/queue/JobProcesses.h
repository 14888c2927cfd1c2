// JobProcesses: the queue's process tools: the `ps` runner, the parent table, process trees and ending a tree.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorna::JobQueue {

/// Process id to the id of its parent.
using ParentTable = std::unordered_map<std::int32_t, std::int32_t>;
/// Process id to the start stamp recorded for it (`ProcFs::startStamp`); 0 never matches a process.
using StartTimes = std::unordered_map<std::int32_t, std::uint64_t>;

/// Sends `signal` to `pid`; with a `stamp`, only while the process still has that start stamp.
using Sender = std::function<void(std::int32_t pid, int signal, std::optional<std::uint64_t> stamp)>;

/// Where the process tools look and how they act; tests point them at fixture trees, fake tools and recorders.
struct ProcessAccess {
    std::string root = "/";                  ///< the folder holding "proc"
    std::string psProgram;                   ///< procps `ps` by absolute path; empty: `ToolPaths::ps()`
    Sender send;                             ///< absent: `sendGuarded` on `root`
    std::function<double()> uptime;          ///< seconds; absent: CLOCK_MONOTONIC, which stops during suspend

    void signal(std::int32_t pid, int signal, std::optional<std::uint64_t> stamp = std::nullopt) const;
    double now() const;
};

/// The guarded send: reads PID/stat once, compares its stamp with `stamp` when one is given (0 never matches),
/// then signals through `ProcessSignal::send` with the ticks just read, so a pid reused meanwhile is never hit.
/// Ids below 2 are never signalled.
void sendGuarded(std::int32_t pid, int signal, std::optional<std::uint64_t> stamp, const std::string& root = "/");

/// Runs `ps` with exactly `arguments` (no shell), standard error discarded. The bytes it wrote when it ended
/// within `timeout` seconds (possibly none; its exit status is not looked at); nothing when it could not start
/// or ran past the deadline, which ends its whole process group. A time-out that is not a finite number of at
/// least 0 counts as 0.
std::optional<std::string> ps(const std::vector<std::string>& arguments, double timeout,
                              const ProcessAccess& access = {});

/// Every process's parent, read from ROOT/proc; an entry that vanishes mid-scan is skipped, and a /proc that
/// cannot be listed gives the empty table.
ParentTable parentTable(const ProcessAccess& access = {});

/// The root, then its descendants level by level, each id once (a cycle in the table cannot loop). The order
/// among brothers is not defined.
std::vector<std::int32_t> processTree(std::int32_t root, const ParentTable& parents);

/// SIGTERM from the last id to the first (the deepest processes first), then SIGCONT from the first to the last,
/// so that a stopped process wakes and acts on the SIGTERM. Ids below 2 are passed over; returns at once.
void terminate(const std::vector<std::int32_t>& pids, const ProcessAccess& access = {});
/// The same, sending only to processes whose start stamp is still the one in `starts` (absent or 0: spared).
void terminate(const std::vector<std::int32_t>& pids, const StartTimes& starts, const ProcessAccess& access = {});

}  // namespace vorna::JobQueue
