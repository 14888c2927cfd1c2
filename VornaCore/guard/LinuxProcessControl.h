// LinuxProcessControl: ProcessControl on Linux: pidfd signals, the idle I/O class and the SCHED_IDLE policy.
#pragma once

#include "VornaCore/guard/ProcessControl.h"

namespace vorna {

/// Signals go through `ProcessSignal::send` (pidfd, start-ticks check) with the <csignal> names.
///
/// Background priority has two halves, set on every thread in /proc/PID/task. The I/O half, the idle class of
/// ioprio_set, is always set: any process of our own user can be set back. The CPU half, SCHED_IDLE, is set
/// only when it can be lifted again: an unprivileged caller may leave SCHED_IDLE only when the thread's soft
/// RLIMIT_NICE is at least 20 minus its nice value (the kernel's own test), so without CAP_SYS_NICE a thread
/// failing it keeps its policy rather than staying throttled after the guard let it go. cgroup weights are not
/// used: an AI process shares its cgroup (a terminal's or the session's scope) with its agent and the user's
/// other work. Without CAP_SYS_NICE the kernel also refuses to change a process whose capabilities exceed the
/// caller's (a setuid or file-capability program): both halves then fail and are ignored, leaving it as it was.
/// Stateless; may be used from several threads.
class LinuxProcessControl final : public ProcessControl {
public:
    void stop(std::int32_t pid, std::uint64_t startTicks) override;
    void resume(std::int32_t pid, std::uint64_t startTicks) override;
    void demote(std::int32_t pid, std::uint64_t startTicks) override;
    void restore(std::int32_t pid, std::uint64_t startTicks) override;
    bool canDemoteCpu(std::int32_t pid) const override;

    /// Whether this process holds CAP_SYS_NICE in its effective set.
    static bool hasSysNice();
};

}  // namespace vorna
