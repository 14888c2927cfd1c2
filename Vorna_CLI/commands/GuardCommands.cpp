// The guard area: the overload guard's record, its advice for agents and ceiling log, the owner's continue of a
// stopped tree and the undo of everything, and the guard's keys of the host app's defaults suite.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/guard/LinuxProcessControl.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/helper/MemoryCeiling.h"
#include "VornaCore/service/EngineService.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/VornaStore.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <unistd.h>

namespace vorna::cli {

namespace {

using nlohmann::json;

// Whole units of 1048576 bytes, rounded down: 1572864 bytes print as "1 MB", and anything below
// 1048576 as "0 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes / 1048576) + " MB"; }

/// What became of a limited process's ceiling, as far as the record knows.
std::string ceilingState(const OverloadGuard::Limited& entry) {
    // The kill flag is tested first because an ended process may still carry an earlier
    // confirmation. That the flag is present at all means the process ended; its value tells
    // whether the ceiling ended it.
    if (entry.ceilingKill) return *entry.ceilingKill ? "ended by its ceiling" : "ended";
    // A missing confirmation means the outcome of the request is not known yet, which differs from
    // a confirmation of false, shown as "refused".
    if (!entry.confirmed) return "asked";
    return *entry.confirmed ? "set" : "refused";
}

/// Whether the engine service holds its single-service lock. The probe never creates the lock file, and holds
/// the lock for no longer than the try takes.
bool engineRunning(const std::filesystem::path& store) {
    const auto probe = FileLock::tryAcquire(store / EngineService::lockName, FileLock::Create::no);
    // Two layers are told apart: an empty outer result means the try itself gave no answer, and
    // counts as not running; an outer result with nothing inside means someone else holds the
    // lock. Only the second proves a running service.
    return probe && !probe->has_value();
}

// Mixes three sources: the saved record, the owner's settings in the suite, and probes of this
// machine made now. The JSON form prints the record alone, so a script that wants the settings or
// the service's state does not find them there.
int showGuard(const Call& call) {
    // When nothing can be loaded, a default guard stands in, so the report still runs to its end
    // instead of failing.
    const OverloadGuard guard = OverloadGuard::load().value_or(OverloadGuard());
    if (call.json) return Output::json(guard.toJson());
    const Defaults suite(std::string(QueueGuardSettings::suite));
    Output::line(std::string("Overload guard: ") + (OverloadGuard::enabled(suite) ? "on" : "off") +
                 (guard.isActing() ? ", acting" : ", not acting"));
    // Asked separately, since the default guard above would otherwise make a damaged record look
    // like a guard with nothing to tell.
    if (OverloadGuard::damagedOnDisk()) {
        Output::line("The guard's record (guard.json) cannot be read: the engine service, or rureredo guard undo, keeps "
                     "it aside and continues the stopped processes it names.");
    }
    for (const auto& copy : OverloadGuard::damagedCopies()) {
        Output::line("A damaged record of the guard is kept as " + copy.string() + ".");
    }
    // The guard acts only in the engine service's tick: without it the record below is what it last left.
    if (!engineRunning(VornaStore::directory())) {
        Output::line("The engine service is not running: nothing watches or acts until it starts "
                     "(systemctl --user start rureredo.service).");
    }
    // This is what the owner asked for; the ceiling printed further down is what the record holds.
    // The two are read from different places and can differ, so both are shown under their own
    // names.
    const std::int64_t setting = OverloadGuard::ownerCeilingMB(suite);
    Output::line("Memory ceiling setting (" + std::string(OverloadGuard::ceilingKey) + "): " +
                 (setting > 0 ? std::to_string(setting) + " MB" : std::string("none")));
    // Both times are optional and are added only when present; the count is of single processes,
    // unlike the stopped trees below, which get one line each.
    if (guard.slowing) {
        std::string text = "Slowing";
        if (guard.slowingSince) text += " since " + Output::isoDate(*guard.slowingSince);
        text += ": " + std::to_string(guard.demoted.size()) + " process(es) at background priority";
        if (guard.releasingSince) text += ", given back tree by tree since " + Output::isoDate(*guard.releasingSince);
        Output::line(text);
    }
    // The root printed here is the number that "guard resume" takes, so the line ends with the
    // command ready to be copied.
    for (const auto& tree : guard.paused) {
        Output::line("Stopped: " + std::to_string(tree.root) + " " + tree.name + " and its children (" +
                     std::to_string(tree.pids.size()) + " process(es), " + megabytes(tree.bytes) + ") since " +
                     Output::isoDate(tree.since) + "; rureredo guard resume " + std::to_string(tree.root) + " continues it");
    }
    const std::string ceiling = guard.ceilingMB > 0 ? std::to_string(guard.ceilingMB) + " MB" : "none";
    // An absent guest ceiling and one of 0 both read as "none"; the presence test comes first so
    // that the value is read only when there is one.
    const std::string guest = guard.guestCeilingMB && *guard.guestCeilingMB > 0
                                  ? std::to_string(*guard.guestCeilingMB) + " MB"
                                  : "none";
    Output::line("Memory ceiling in the guard's record: " + ceiling + " for processes started by AI, " + guest +
                 " for guest jobs");
    for (const auto& [pid, entry] : guard.limited) {
        // A ceiling kept with the process wins over the general one: with 4096 in the entry and
        // 8192 in the guard, the line says 4096. Only an entry without its own number falls back
        // to the guard's.
        const std::int64_t asked = entry.megabytes.value_or(guard.ceilingMB);
        std::string text = "Limited: " + std::to_string(pid) + " " + entry.name + " " + megabytes(entry.bytes) +
                           ", ceiling " + std::to_string(asked) + " MB " + ceilingState(entry);
        if (entry.guest) text += " (guest job " + std::to_string(*entry.guest) + ")";
        Output::line(text);
    }
    // The result carries either success or an error, and the error's message is printed as the
    // reason.
    const auto ceilings = MemoryCeiling::available();
    Output::line(ceilings ? std::string("Memory ceilings here: available through the user's service manager")
                          : "Memory ceilings here: not available (" + ceilings.error().message + ")");
    const LinuxProcessControl control;
    // The command's own process serves as the sample for the CPU question; the control object is
    // const and is only asked here, so showing the guard changes no priority.
    Output::line(std::string("Background priority here: the idle I/O class always; the idle CPU policy ") +
                 (control.canDemoteCpu(static_cast<std::int32_t>(::getpid()))
                      ? "too"
                      : "not (without CAP_SYS_NICE only where RLIMIT_NICE lets it be lifted again)"));
    return 0;
}

int showAdvice(const Call& call) {
    // The advice is optional: plain output puts a fixed sentence in its place, while the JSON form
    // passes the optional itself on.
    const auto advice = OverloadGuard::load().value_or(OverloadGuard()).agentAdvice();
    if (call.json) {
        json record = json::object();
        Json::put(record, "advice", advice);
        return Output::json(record);
    }
    return Output::line(advice.value_or("No advice: the guard holds nothing back."));
}

int showLog(const Call& call) {
    const auto lines = OverloadGuard::ceilingLog();
    // JSON is answered before the test for an empty log, so a script gets the list itself and not
    // the sentence meant for people.
    if (call.json) return Output::json(lines);
    if (lines.empty()) return Output::line("No memory ceilings logged.");
    for (const auto& line : lines) Output::line(line);
    return 0;
}

// Works in two stages: a look at the saved record that can refuse without side effects, then the
// real attempt, whose own result decides. The first stage alone proves nothing, because the record
// may change between the two.
int resumeTree(std::int32_t root) {
    // Both refusals below share this. It looks at the disk when called, so the message fits the
    // record as it is then: damaged, or readable without such a root.
    const auto refuse = [root] {
        if (OverloadGuard::damagedOnDisk()) {
            return Output::fail("The guard's record (guard.json) cannot be read: rureredo guard undo keeps it aside and "
                                "continues the stopped processes it names.");
        }
        return Output::fail("No stopped tree has the root " + std::to_string(root) + ".");
    };
    // A root that is not stopped is refused before anything is locked or created.
    const auto saved = OverloadGuard::load();
    // The test for a missing record must stay on the left: the search dereferences it.
    if (!saved || std::none_of(saved->paused.begin(), saved->paused.end(),
                               [root](const OverloadGuard::Paused& tree) { return tree.root == root; })) {
        return refuse();
    }
    LinuxProcessControl control;
    const auto resumed = OverloadGuard::resumeSaved(root, control);
    // The rescue's text is printed before the outcome, so it is told even when the root is refused
    // on the next line.
    if (resumed.rescue) Output::line(resumed.rescue->text());
    // An empty list means that no process was continued, for instance because the tree left the
    // record after the check above.
    if (resumed.step.resume.empty()) return refuse();
    return Output::line("Continued " + std::to_string(root) + " and its children (" +
                        std::to_string(resumed.step.resume.size()) + " process(es)); not stopped again for 10 min.");
}

// The order of the tests matters: an unreadable rescue fails the command, a readable one is only
// reported, and then the guard's presence decides between "nothing" and the counts.
int undoEverything() {
    LinuxProcessControl control;
    const auto undone = OverloadGuard::undoSaved(control);
    if (undone.rescue && undone.rescue->unreadable) return Output::fail(undone.rescue->text());
    if (undone.rescue) Output::line(undone.rescue->text());
    if (!undone.guard) return Output::line("The guard holds nothing back.");
    // The two counts have different units: one stopped tree of five processes adds 1 to the second
    // number, while five slowed processes add 5 to the first.
    return Output::line("Gave back " + std::to_string(undone.guard->demoted.size()) +
                        " process(es) at background priority and " + std::to_string(undone.guard->paused.size()) +
                        " stopped tree(s).");
}

/// Ceilings are below 2^44 MB, so that their byte count fits in 64 bits.
constexpr std::int64_t highestCeilingMB = (std::int64_t{1} << 44) - 1;

// Built from the guard's own list of choices, so the help text follows that list. The choices are
// only offers: the setting accepts other numbers within its bounds too.
std::string ceilingMeaning() {
    std::string choices;
    for (const std::int64_t choice : OverloadGuard::ceilingChoices) {
        // The separator goes in front of each choice but the first, so none trails at the end.
        if (!choices.empty()) choices += ", ";
        choices += std::to_string(choice);
    }
    return "The memory ceiling of each process started by AI, in megabytes; 0 for none (offered: " + choices + ").";
}

}  // namespace

// Each entry's setup declares its options and returns the handler that runs later. The entries
// marked read only show things; resume and undo, which change processes, are actions.
void Areas::registerGuard(CommandTable& table) {
    table.add({.path = {"guard"},
               .kind = Kind::read,
               .summary = "Shows the overload guard: on or off, slowing, stopped trees, ceilings and limited "
                          "processes, and what works on this machine.",
               .synopsis = "guard [--json]",
               .setup = [](CLI::App&) -> Handler { return showGuard; }});
    table.add({.path = {"guard", "advice"},
               .kind = Kind::read,
               .summary = "Prints the guard's paragraph for AI agents.",
               .synopsis = "guard advice [--json]",
               .setup = [](CLI::App&) -> Handler { return showAdvice; }});
    table.add({.path = {"guard", "log"},
               .kind = Kind::read,
               .summary = "Prints the log of memory ceilings set and refused, oldest first.",
               .synopsis = "guard log [--json]",
               .setup = [](CLI::App&) -> Handler { return showLog; }});
    table.add({.path = {"guard", "resume"},
               .kind = Kind::action,
               .summary = "Continues a tree the guard stopped; it is not stopped again for 10 minutes.",
               .synopsis = "guard resume ROOT",
               .setup = [](CLI::App& app) -> Handler {
                   // Parsing writes the number after this setup has returned, so it cannot live in
                   // a local variable. The shared pointer keeps it alive for both the option and
                   // the handler.
                   auto root = std::make_shared<std::int32_t>(0);
                   // Roots run from 2 to 2147483647: this keeps out 0, negative numbers and
                   // process 1, the system's init, and whatever passes fits the 32-bit type.
                   app.add_option("ROOT", *root, "The stopped tree's root process.")
                       ->required()
                       ->check(CLI::Range(2, std::numeric_limits<std::int32_t>::max()).description(""));
                   // The pointer is captured and read only when the handler runs; capturing the
                   // number here would freeze it at 0.
                   return [root](const Call&) { return resumeTree(*root); };
               }});
    table.add({.path = {"guard", "undo"},
               .kind = Kind::action,
               .summary = "Gives back every process the guard slowed and continues every tree it stopped.",
               .synopsis = "guard undo",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return undoEverything(); }; }});

    // Each setting is read back through the guard's own function, so what is shown is the value
    // the guard would use.
    table.addSetting(SettingKey::boolean(std::string(OverloadGuard::enabledKey),
                                         "Whether the overload guard slows and stops AI processes.",
                                         [](const Defaults& suite) { return OverloadGuard::enabled(suite); }));
    // At the top bound, (2^44 - 1) MB times 2^20 is 2^64 - 2^20 bytes, just within an unsigned
    // 64-bit count; one megabyte more would wrap to 0.
    table.addSetting(SettingKey::integer(std::string(OverloadGuard::ceilingKey), ceilingMeaning(), 0, highestCeilingMB,
                                         [](const Defaults& suite) { return OverloadGuard::ownerCeilingMB(suite); }));
    table.addSetting(SettingKey::boolean(std::string(OverloadGuard::simulatorsKey),
                                         "Whether simulator devices are watched with the AI trees.",
                                         [](const Defaults& suite) { return OverloadGuard::watchesSimulators(suite); }));
    // Only the first character is checked: "/srv/devices" passes, "devices", "~/devices" and an
    // empty text do not. Whether the folder exists is not asked.
    table.addSetting(SettingKey::text(
        std::string(OverloadGuard::devicesFolderKey), "The folder of the simulator devices the guard reads names from.",
        "an absolute path", [](std::string_view text) { return text.starts_with('/'); },
        [](const Defaults& suite) { return OverloadGuard::devicesFolder(suite).string(); }));
}

}  // namespace vorna::cli
