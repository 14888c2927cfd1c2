// OverloadGuard's actions: carrying a Step out, undoing everything, and the answers about memory ceilings.
#include "VornaCore/guard/GuardPhases.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/guard/GuardFile.h"
#include "VornaCore/guard/ProcessControl.h"
#include "VornaCore/process/ProcessReading.h"

#include <system_error>

namespace vorna {
namespace {

/// The Step that gives back everything `guard` holds: every demoted process, then every stopped tree, each to
/// the process the record names.
OverloadGuard::Step undoStep(const OverloadGuard& guard) {
    // A record without start ticks leaves the Step's map empty, and apply then passes over every
    // pid in both lists.
    OverloadGuard::Step step;
    step.restore = GuardPhases::sorted(guard.demoted);
    for (const auto& tree : guard.paused) step.resume.insert(step.resume.end(), tree.pids.begin(), tree.pids.end());
    if (guard.startTicks) step.startTicks = *guard.startTicks;
    return step;
}

// Both callers take the lock on the guard file first. The error_code overload keeps a failed
// removal from throwing, and a file that is already absent counts as no error.
void removeGuardFile(const std::filesystem::path& store) {
    std::error_code ignored;
    std::filesystem::remove(store / OverloadGuard::fileName, ignored);
}

}  // namespace

// The limit, unlimit and guestLimit lists and the events are left to the caller; only the four
// lists below are carried out, in this order, so a pid found in two of them ends in the state of
// the later call.
void OverloadGuard::apply(const Step& step, ProcessControl& control) {
    // Ids of 0 and below name process groups (or every process) to the kernel: never passed on. A pid without
    // ticks names no process this Step can vouch for.
    const auto each = [&step](const std::vector<std::int32_t>& pids, const auto& act) {
        for (const std::int32_t pid : pids) {
            const auto ticks = step.startTicks.find(pid);
            if (pid > 0 && ticks != step.startTicks.end()) act(pid, ticks->second);
        }
    };
    each(step.demote, [&control](std::int32_t pid, std::uint64_t ticks) { control.demote(pid, ticks); });
    each(step.restore, [&control](std::int32_t pid, std::uint64_t ticks) { control.restore(pid, ticks); });
    each(step.pause, [&control](std::int32_t pid, std::uint64_t ticks) { control.stop(pid, ticks); });
    each(step.resume, [&control](std::int32_t pid, std::uint64_t ticks) { control.resume(pid, ticks); });
}

// The readings are walked in ascending pid order, so each new key belongs at the end, which is
// what the hint says.
OverloadGuard::StartTicks OverloadGuard::startTicksOf(const std::map<std::int32_t, ProcessReading>& readings) {
    StartTicks ticks;
    for (const auto& [pid, reading] : readings) ticks.emplace_hint(ticks.end(), pid, reading.startTicks);
    return ticks;
}

// Works from the record in memory rather than the saved one. The caller's record is const, so
// identify runs on a copy.
void OverloadGuard::undoAll(const std::optional<OverloadGuard>& guard, ProcessControl& control,
                            const std::filesystem::path& store) {
    if (!guard) return;
    OverloadGuard matched = *guard;
    matched.identify(Date::now());
    apply(undoStep(matched), control);
    // Taken after the processes have been given back: if the program ends before this point, the
    // file still names them and undoSaved can find them. The named variable holds the lock until
    // the function returns, past the removal.
    const auto lock = FileLock::acquire(store / fileName);
    removeGuardFile(store);
}

// Holds one lock from reading the record to removing it, so no update, which takes the same lock,
// can write in between. When no record opens, nothing is applied or removed, but the rescue is
// still handed back.
OverloadGuard::Undone OverloadGuard::undoSaved(ProcessControl& control, const std::filesystem::path& store) {
    const auto lock = FileLock::acquire(store / fileName);
    auto opened = GuardFile::open(control, store, Date::now());
    if (opened.guard) {
        apply(undoStep(*opened.guard), control);
        removeGuardFile(store);
    }
    return {std::move(opened.guard), std::move(opened.rescue)};
}

OverloadGuard::Resumed OverloadGuard::resumeSaved(std::int32_t root, ProcessControl& control, Date now,
                                                  const std::filesystem::path& store) {
    Step step;
    // The change runs inside update, so the processes continue while the lock is held and the
    // record is saved afterwards.
    auto updated = update(
        [&](OverloadGuard& guard) {
            step = guard.resumeByOwner(root, now);
            // Returning false makes update skip the save; the caller then gets a Step with an
            // empty resume list.
            if (step.resume.empty()) return false;
            apply(step, control);
            return true;
        },
        control, store);
    return {std::move(step), std::move(updated.rescue)};
}

// An answer for a pid that is no longer in `limited` is dropped; no entry is created for it.
void OverloadGuard::helperAnswered(std::int32_t pid, bool ok) {
    if (const auto found = limited.find(pid); found != limited.end()) found->second.confirmed = ok;
}

void OverloadGuard::exited(std::int32_t pid, std::int64_t detail) {
    if (const auto found = limited.find(pid); found != limited.end()) found->second.ceilingKill = isCeilingKill(detail);
}

// Only noteExitMemory without either of the two VM flags counts. A detail holding noteExitMemory
// and noteExitMemoryVmThrashing gives false, as does 0; bits outside the mask make no difference.
bool OverloadGuard::isCeilingKill(std::int64_t detail) {
    return (detail & (noteExitMemory | noteExitMemoryVmPageShortage | noteExitMemoryVmThrashing)) == noteExitMemory;
}

}  // namespace vorna
