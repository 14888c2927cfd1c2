// OverloadGuard's actions: carrying a Step out, undoing everything, and the answers about memory ceilings.
#include "VornaCore/guard/GuardPhases.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/guard/ProcessControl.h"
#include "VornaCore/process/ProcessReading.h"

#include <system_error>

namespace vorna {
namespace {

/// The Step that gives back everything `guard` holds: every demoted process, then every stopped tree.
OverloadGuard::Step undoStep(const OverloadGuard& guard) {
    OverloadGuard::Step step;
    step.restore = GuardPhases::sorted(guard.demoted);
    for (const auto& tree : guard.paused) step.resume.insert(step.resume.end(), tree.pids.begin(), tree.pids.end());
    return step;
}

void removeGuardFile(const std::filesystem::path& store) {
    std::error_code ignored;
    std::filesystem::remove(store / OverloadGuard::fileName, ignored);
}

}  // namespace

void OverloadGuard::apply(const Step& step, ProcessControl& control,
                          const std::optional<std::map<std::int32_t, std::uint64_t>>& startTicks) {
    const auto ticksOf = [&startTicks](std::int32_t pid) -> std::optional<std::uint64_t> {
        if (!startTicks) return std::nullopt;
        const auto found = startTicks->find(pid);
        return found == startTicks->end() ? std::nullopt : std::optional(found->second);
    };
    // Ids of 0 and below name process groups (or every process) to the kernel: never passed on.
    for (const std::int32_t pid : step.demote) {
        if (const auto ticks = ticksOf(pid); pid > 0 && ticks) control.demote(pid, *ticks);
    }
    for (const std::int32_t pid : step.restore) {
        if (pid > 0) control.restore(pid, ticksOf(pid));
    }
    for (const std::int32_t pid : step.pause) {
        if (const auto ticks = ticksOf(pid); pid > 0 && ticks) control.stop(pid, *ticks);
    }
    for (const std::int32_t pid : step.resume) {
        if (pid > 0) control.resume(pid, ticksOf(pid));
    }
}

std::map<std::int32_t, std::uint64_t> OverloadGuard::startTicks(const std::map<std::int32_t, ProcessReading>& readings) {
    std::map<std::int32_t, std::uint64_t> ticks;
    for (const auto& [pid, reading] : readings) ticks.emplace_hint(ticks.end(), pid, reading.startTicks);
    return ticks;
}

void OverloadGuard::undoAll(const std::optional<OverloadGuard>& guard, ProcessControl& control,
                            const std::filesystem::path& store) {
    if (!guard) return;
    apply(undoStep(*guard), control);
    const auto lock = FileLock::acquire(store / fileName);
    removeGuardFile(store);
}

std::optional<OverloadGuard> OverloadGuard::undoSaved(ProcessControl& control, const std::filesystem::path& store) {
    const auto lock = FileLock::acquire(store / fileName);
    auto guard = load(store);
    if (!guard) return std::nullopt;
    apply(undoStep(*guard), control);
    removeGuardFile(store);
    return guard;
}

void OverloadGuard::helperAnswered(std::int32_t pid, bool ok) {
    if (const auto found = limited.find(pid); found != limited.end()) found->second.confirmed = ok;
}

void OverloadGuard::exited(std::int32_t pid, std::int64_t detail) {
    if (const auto found = limited.find(pid); found != limited.end()) found->second.ceilingKill = isCeilingKill(detail);
}

bool OverloadGuard::isCeilingKill(std::int64_t detail) {
    return (detail & (noteExitMemory | noteExitMemoryVmPageShortage | noteExitMemoryVmThrashing)) == noteExitMemory;
}

}  // namespace vorna
