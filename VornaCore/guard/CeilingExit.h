// CeilingExit: whether a process that ended under a memory ceiling was killed by it, read from its cgroup scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vorna {

/// Linux tells no exit detail for a process that is not our child, so the guard learns of a ceiling kill from
/// the scope the ceiling put the process in: the "oom_kill" count of the scope's memory.events.
///
/// When a ceiling is confirmed, `confirmed` records the process's scope (its cgroup, read after the ceiling
/// moved it there), the count at that moment, and keeps the file open with an inotify watch (IN_MODIFY) on it.
/// The kernel signals every change of memory.events as a modification, and the kill changes it before the
/// process dies; systemd removes a transient scope's cgroup soon after its last process ends, often before the
/// exit is handled. So every event (on a waiter thread of its own) and every `tick` reads the count again, and
/// `exitDetail` drains the pending events and reads once more while the file can still be read.
///
/// The detail is `OverloadGuard::noteExitMemory` when the count rose since the confirmation, 0 when it did not,
/// and absent when the scope was never readable (then the caller records no exit, and the decision's 90 % rule
/// decides). All operations may be called from any thread.
class CeilingExit {
public:
    /// `cgroupRoot`: where the cgroup v2 hierarchy is mounted; `procRoot`: where /proc is.
    explicit CeilingExit(std::filesystem::path cgroupRoot = "/sys/fs/cgroup", std::string procRoot = "/");
    ~CeilingExit();
    CeilingExit(const CeilingExit&) = delete;
    CeilingExit& operator=(const CeilingExit&) = delete;

    /// Starts watching the scope of `pid`; false when its cgroup or the scope's "oom_kill" count cannot be
    /// read (a memory.events without it, or with a count that is not a number). Watching it again starts anew.
    bool confirmed(std::int32_t pid);
    /// Reads every watched count again.
    void tick();
    /// The detail for the ended `pid`, and the watch dropped; absent when it was not watched.
    std::optional<std::int64_t> exitDetail(std::int32_t pid);
    /// Drops the watch of `pid` (its ceiling was lifted).
    void forget(std::int32_t pid);

    /// The "oom_kill" count in the text of a memory.events file; absent without one or when it is no number.
    static std::optional<std::uint64_t> oomKills(std::string_view events);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vorna
