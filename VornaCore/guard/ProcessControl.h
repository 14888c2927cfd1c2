// ProcessControl: stopping, continuing, demoting and restoring one process; the overload guard's way to act.
#pragma once

#include <cstdint>

namespace vorna {

/// One call per process; every failure (gone, not permitted) is swallowed, since the guard acts on many
/// processes and one refusal must not stop the others. `startTicks` names the process instance (the raw start
/// ticks of its PID/stat, as the guard read them when it acted on it, or as the readings give them): a pid whose
/// process has another start is left alone, whatever is asked, since continuing or restoring a stranger (a job
/// its user stopped, a process its user put at idle priority) is as wrong as stopping one. Implementations
/// never act on pids below 1.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;

    /// SIGSTOP.
    virtual void stop(std::int32_t pid, std::uint64_t startTicks) = 0;
    /// SIGCONT.
    virtual void resume(std::int32_t pid, std::uint64_t startTicks) = 0;
    /// Background priority: the idle I/O class always, the idle CPU policy only where `canDemoteCpu`.
    virtual void demote(std::int32_t pid, std::uint64_t startTicks) = 0;
    /// Back from background priority: what `demote` set is undone.
    virtual void restore(std::int32_t pid, std::uint64_t startTicks) = 0;
    /// Whether the CPU half of `demote` applies to the process: only where this process could lift it again.
    virtual bool canDemoteCpu(std::int32_t pid) const = 0;
};

}  // namespace vorna
