// EngineService's guard road: the decision, its actions and memory ceilings under the guard file's lock, and the
// exits of limited processes taken back.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/ExitWatcher.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/guard/CeilingExit.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/TurnHolders.h"
#include "VornaCore/store/GuestJobs.h"

namespace vorna {

namespace {

// Gives the words that follow "guard: " in a journal line. The two ceiling texts end in a colon
// because eventLine() puts a process name after them. The empty string is reached only by a value
// outside the enumerators.
const char* eventText(OverloadGuard::Event::Kind kind) {
    switch (kind) {
        case OverloadGuard::Event::Kind::slowed: return "slowed";
        case OverloadGuard::Event::Kind::restored: return "gave back";
        case OverloadGuard::Event::Kind::paused: return "stopped";
        case OverloadGuard::Event::Kind::resumed: return "continued";
        case OverloadGuard::Event::Kind::ceilingHit: return "ended by its memory ceiling:";
        case OverloadGuard::Event::Kind::guestCeilingHit: return "ended by its guest ceiling:";
    }
    return "";
}

// Builds the journal line from the fields that belong to the event's kind: a count, a process
// tree, or a name with its memory. Three slowed processes read "guard: slowed 3 process(es)".
std::string eventLine(const OverloadGuard::Event& event) {
    using Kind = OverloadGuard::Event::Kind;
    std::string line = std::string("guard: ") + eventText(event.kind) + " ";
    switch (event.kind) {
        case Kind::slowed:
        case Kind::restored: return line + std::to_string(event.count) + " process(es)";
        case Kind::paused:
        case Kind::resumed:
            return line + "tree " + std::to_string(event.tree.root) + " " + event.tree.name +
                   (event.byTime ? " (stopped for the longest time allowed)" : "");
        case Kind::ceilingHit:
        // Whole mebibytes, rounded down: 2147483648 bytes read as 2048 MB.
        case Kind::guestCeilingHit: return line + event.name + " at " + std::to_string(event.bytes / 1048576) + " MB";
    }
    return line;
}

}  // namespace

// Runs one guard tick: gathers who holds a turn and who is a guest, lets the guard decide, and
// carries the decision out inside the update callback. The journal lines about events and refusals
// come after the update, from what the callback left in `step` and `refused`.
void EngineService::guardRoad(const Sample& sample, const std::vector<QueueTicket>& queue, const Defaults& suite,
                              Date now) {
    const auto& store = options_.store;
    const auto guests = GuestJobs::pids(store);
    const auto holders = JobQueue::turnHolders(queue, std::set<std::int32_t>(guests.begin(), guests.end()));
    const bool simulators = OverloadGuard::watchesSimulators(suite);
    // Stays empty when the sample has no readings, so the guard can tell missing start ticks from
    // an empty set. It is moved into the step's input below; later code uses `step.startTicks`.
    auto ticks = sample.readings ? std::optional(OverloadGuard::startTicksOf(*sample.readings)) : std::nullopt;
    ceilingExit_->tick();

    // Declared outside the callback because the reporting after the update still reads them.
    OverloadGuard::Step step;
    std::vector<std::pair<std::int32_t, std::string>> refused;
    const auto updated = OverloadGuard::update(
        [&](OverloadGuard& guard) {
            step = guard.step({.level = sample.snapshot.assessment.level,
                               .pressure = sample.snapshot.metrics.memory.pressure,
                               .swapOuts = sample.snapshot.metrics.memory.swapOutsPerSecond,
                               .tasks = sample.tasks,
                               .enabled = OverloadGuard::enabled(suite),
                               .ceilingMB = OverloadGuard::ownerCeilingMB(suite),
                               // The owner has no guest ceiling setting: guests get the ordinary one.
                               .guestCeilingMB = 0,
                               .simulators = simulators,
                               .deviceNames = simulators ? OverloadGuard::simulatorNames(OverloadGuard::devicesFolder(suite))
                                                         : std::map<std::string, std::string>{},
                               .running = std::unordered_set<std::int32_t>(holders.begin(), holders.end()),
                               .guests = guests,
                               .now = now,
                               .store = store,
                               .startTicks = std::move(ticks)});
            // What is given back goes first; what is taken is saved before it is done, so that a service ended in
            // between leaves a record naming every process it stopped or slowed, for the next one or an undo.
            OverloadGuard::Step giveBack = step;
            // With these two lists cleared, the copy carries only restores and resumes; `take`
            // below is its counterpart, with only demotions and pauses.
            giveBack.demote.clear();
            giveBack.pause.clear();
            OverloadGuard::apply(giveBack, *options_.control);
            OverloadGuard::Step take = step;
            take.restore.clear();
            take.resume.clear();
            if (!take.isEmpty()) guard.save(store);
            OverloadGuard::apply(take, *options_.control);
            // Sets a ceiling on one process, or lifts it when `megabytes` is 0. An empty `why`
            // means the request was accepted; otherwise it holds the reason for the refusal. Both
            // outcomes are logged.
            const auto ask = [&](std::int32_t pid, std::int64_t megabytes) {
                // The ceiling is for the process the decision meant; a pid that changed hands since is skipped.
                const auto meant = step.startTicks.find(pid);
                const auto stat = ProcFs::readStat(pid);
                // Start ticks tell two owners of the same pid apart. If the decision recorded 5000
                // and the process now shows 9000, or its stat cannot be read, the request is
                // dropped. A pid without recorded ticks goes through unchecked.
                if (meant != step.startTicks.end() && (!stat || stat->startTicks != meant->second)) {
                    // A lift that is skipped still drops the exit record, as the process it was
                    // kept for is gone.
                    if (megabytes <= 0) ceilingExit_->forget(pid);
                    return;
                }
                const auto why = options_.setCeiling(pid, megabytes);
                const auto entry = guard.limited.find(pid);
                // The guard may hold no entry for the pid, and then the number stands in for the
                // name in the log.
                const std::string name = entry != guard.limited.end() ? entry->second.name : std::to_string(pid);
                OverloadGuard::logCeiling(pid, name, megabytes, !why, why.value_or(""), now, store);
                if (megabytes <= 0) {
                    ceilingExit_->forget(pid);
                    return;
                }
                // The guard hears of acceptance and refusal alike, but only for a ceiling being
                // set; a lift has returned above.
                guard.helperAnswered(pid, !why);
                if (why) {
                    refused.emplace_back(pid, *why);
                } else if (ceilingExit_->confirmed(pid)) {
                    exitWatcher_->watch(pid);
                }
            };
            // Ordinary and guest ceilings come from separate fields of the step; lifts go last,
            // with 0 as the size.
            for (const auto pid : step.limit) ask(pid, step.ceilingMB);
            for (const auto pid : step.guestLimit) ask(pid, step.guestCeilingMB);
            for (const auto pid : step.unlimit) ask(pid, 0);
            return true;
        },
        *options_.control, store);

    if (const auto& rescue = updated.rescue) {
        // A file that cannot even be moved aside is met again at every tick: said once.
        if (rescue->unreadable && rescue->keptAs.empty()) {
            sayOnce("guard-file", "guard: " + rescue->text());
        } else {
            say("guard: " + rescue->text());
        }
    }
    for (const auto& event : step.events) say(eventLine(event));
    // Only the first refusal is put into words, however many there were. The "ceiling" notice is
    // cleared when the step listed ceilings to set and none was refused; a tick that only lifts
    // ceilings, or has none, leaves it as it was.
    if (!refused.empty()) {
        sayOnce("ceiling", "guard: memory ceiling refused for " + std::to_string(refused.front().first) + ": " +
                               refused.front().second);
    } else if (!step.limit.empty() || !step.guestLimit.empty()) {
        clear("ceiling");
    }
}

// Takes the end of a limited process back into the guard's state. The detail is fetched before the
// update, so an exit without one leaves the guard file alone.
void EngineService::ceilingExited(std::int32_t pid) {
    const auto detail = ceilingExit_->exitDetail(pid);
    if (!detail) return;  // the scope was never readable: the decision's own rule tells what happened
    const auto updated = OverloadGuard::update(
        [&](OverloadGuard& guard) {
            guard.exited(pid, *detail);
            return true;
        },
        *options_.control, options_.store);
    if (updated.rescue) say("guard: " + updated.rescue->text());
}

}  // namespace vorna
