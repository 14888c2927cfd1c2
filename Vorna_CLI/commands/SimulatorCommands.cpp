// The simulator area: the service's health, its users and restart, and what an agent's command does to simulators.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/queue/SimLedger.h"
#include "VornaCore/queue/SimulatorUse.h"
#include "VornaCore/simulators/SimService.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

// The switch has no default label, so a compiler that checks enum switches can point at a state
// added later. The return after it covers a value that matches no case.
std::string simulatorStateText(SimHealth::State state) {
    switch (state) {
    case SimHealth::State::ok: return "ok";
    case SimHealth::State::notResponding: return "not responding";
    case SimHealth::State::unavailable: return "unavailable";
    }
    return "unknown";
}

/// The record as people read it, or with `json` in its file form, keys in the file's order.
int printSimulatorHealth(const SimHealth& health, bool asFile) {
    // The file form goes through Json::write, which can fail, and its text is then printed
    // untouched. Either way the exit code comes from the Output call.
    if (asFile) {
        const auto text = Json::write(health.toJson());
        return text ? Output::verbatim(*text) : Output::fail(text.error().message);
    }
    std::vector<std::string> lines{"Simulator service: " + simulatorStateText(health.state) + ", checked " +
                                   Output::isoDate(health.checked)};
    // The optional facts get a line only when they are set, so a record without misses, detail or
    // hung probe stays at two lines plus its devices.
    if (health.since) lines.push_back("Since: " + Output::isoDate(*health.since));
    if (health.misses > 0) lines.push_back("Missed answers in a row: " + std::to_string(health.misses));
    if (health.detail) lines.push_back("Detail: " + *health.detail);
    if (health.probePID) lines.push_back("Hung probe: pid " + std::to_string(*health.probePID));
    // One indented line per device. A device that is down after two misses reads "  NAME (UDID):
    // down, missed 2, checked DATE".
    for (const auto& [udid, device] : health.devices) {
        lines.push_back("  " + device.name + " (" + udid + "): " + (device.down ? "down" : "answering") +
                        ", missed " + std::to_string(device.misses) + ", checked " + Output::isoDate(device.checked));
    }
    return Output::lines(lines);
}

// Checks the service together with the simulators the ledger lists, then prints the record.
// Without a ledger the map stays empty and the check is still made, with no devices named.
int simulatorHealth(bool force, const Call& call) {
    const auto& store = VornaStore::directory();
    std::map<std::string, std::string> devices;
    if (const auto ledger = SimLedger::load(store)) {
        for (const auto& [udid, device] : ledger->devices) devices.emplace(udid, device.name);
    }
    // The clock is passed as a function, not as one fixed moment, so the check can read the time
    // itself. The result separates two problems: unchecked means there is no answer to show,
    // unsaved means there is an answer that was not kept.
    const auto checked = SimHealth::checkTelling(devices, force, &Date::now, {.store = store});
    // Nothing was checked: the saved record (or the empty one, "ok") would read as a fresh answer.
    if (checked.unchecked) return Output::fail("The simulator service could not be checked: " + *checked.unchecked);
    // Printed before the save problem is reported, so the reader still gets the fresh answer. The
    // command then fails if the record was not kept, and otherwise returns whatever the printing
    // returned.
    const int printed = printSimulatorHealth(checked.record, call.json);
    if (checked.unsaved) return Output::fail("The simulator service's health could not be kept: " + *checked.unsaved);
    return printed;
}

// Keeps a label from ending in nothing: an empty list reads "none".
std::string listedOrNone(const std::vector<std::string>& items) {
    return items.empty() ? "none" : Output::joined(items);
}

// Gathers the two inputs SimService::users needs, the queue as it stands now and the simulator
// names from the devices folder. That folder is looked up in the settings suite, so a changed
// setting changes the names found.
int simulatorUsers(const Call& call) {
    const auto& store = VornaStore::directory();
    const Defaults suite(std::string(QueueGuardSettings::suite));
    const auto users = SimService::users(JobQueue::current(Date::now(), store),
                                         OverloadGuard::simulatorNames(OverloadGuard::devicesFolder(suite)));
    if (call.json) return Output::json(users.toJson());
    return Output::lines({"Booted simulators: " + listedOrNone(users.devices),
                          "Queue jobs that need a simulator: " + listedOrNone(users.jobs),
                          "Simulator apps running: " + listedOrNone(users.apps)});
}

// Answers from the words alone and runs nothing. The output is JSON with or without --json, since
// the handler does not pass the call on.
int simulatorCommand(const std::vector<std::string>& words) {
    std::string joined;
    // The first check takes the word list, the other two take one text. The words are joined by
    // single spaces with no quotes added: {"a", "b c"} becomes "a b c".
    for (std::size_t index = 0; index < words.size(); ++index) joined += (index > 0 ? " " : "") + words[index];
    return Output::json({{"usesSimulator", SimulatorUse::inCommand(words)},
                         {"bootTargets", SimulatorUse::bootTargets(joined)},
                         {"killsService", SimService::killsService(joined)}});
}

int simulatorLedger(const Call& call) {
    const auto ledger = SimLedger::load(VornaStore::directory());
    // A missing ledger is written as null rather than as an empty object, so a script can tell it
    // from a ledger that lists nothing.
    if (call.json) return Output::json(ledger ? ledger->toJson() : nlohmann::json(nullptr));
    if (!ledger) return Output::line("No simulator ledger: no simulator has been seen booted or claimed.");
    std::vector<std::string> lines{"Updated " + Output::isoDate(ledger->updated)};
    // The agent and job parts are added only when known, and the last use closes each line.
    for (const auto& [udid, device] : ledger->devices) {
        std::string line = "  " + device.name + " (" + udid + "): " + (device.ai ? "AI-booted" : "the owner's");
        if (device.agent) line += ", agent " + std::to_string(*device.agent);
        if (device.inJob) line += ", in a queue job";
        lines.push_back(line + ", last used " + Output::isoDate(device.lastNamed));
    }
    for (const auto& claim : ledger->claims) {
        // Any value of boots other than an explicit false reads as "(boots)". A claim without an
        // agent leaves out the "by agent" part.
        lines.push_back("  claim \"" + claim.key + "\"" +
                        (claim.agent ? " by agent " + std::to_string(*claim.agent) : std::string()) +
                        (claim.boots == false ? " (uses)" : " (boots)") + " at " + Output::isoDate(claim.at));
    }
    return Output::lines(lines);
}

// Storage that CLI11 fills while it parses the arguments. It has to outlive the setup function
// that declares the options, which is why registerSimulators holds it in a shared_ptr.
struct SimulatorClaimOptions {
    std::int32_t agent = 0;
    // Kept so the handler can ask whether --agent was given at all; the number alone cannot tell
    // an absent option from an explicit 0.
    CLI::Option* agentGiven = nullptr;
    bool use = false;
    // May stay empty: the claim is then for a simulator the agent does not name.
    std::vector<std::string> keys;
};

// Keeps two cases apart: no result means the process listing failed and is an error, while an
// empty result means no simulator is booted and is a normal answer.
int simulatorBooted(const Call& call) {
    const auto booted = SimLedger::bootedNow();
    if (!booted) return Output::fail("The process listing (ps) gave no answer.");
    // Copied into a vector so that the JSON array and the joined text come from the same list.
    // With none booted, --json prints an empty array.
    const std::vector<std::string> udids(booted->begin(), booted->end());
    if (call.json) return Output::json(udids);
    return Output::line(udids.empty() ? "No simulator is booted." : "Booted simulators: " + Output::joined(udids));
}

}  // namespace

// Each setup declares its options on the CLI::App and returns the handler that runs the command.
// Option values live in a shared_ptr captured by the handler, because CLI11 writes to them after
// setup has returned; a plain local would be gone by then.
void Areas::registerSimulators(CommandTable& table) {
    table.add({.path = {"sim", "health"},
               .kind = Kind::read,
               .summary = "Checks the simulator service with the simulator tool (\"simulatorToolPath\") and the "
                          "simulators of the ledger, unless a check of the last 20 s covers them, and prints the "
                          "health record; without the tool, as on Linux, the service is unavailable.",
               .synopsis = "sim health [--force] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto force = std::make_shared<bool>(false);
                   app.add_flag("--force", *force, "Checks even when a recent check exists, waiting for another.");
                   // The flag is read when the handler runs, not here: during setup nothing has
                   // been parsed and it is still false.
                   return [force](const Call& call) { return simulatorHealth(*force, call); };
               }});
    table.add({.path = {"sim", "users"},
               .kind = Kind::read,
               .summary = "Who depends on the simulator service now: the booted simulators, the running queue jobs "
                          "that need a simulator and the simulator apps.",
               .synopsis = "sim users [--json]",
               .setup = [](CLI::App&) -> Handler { return [](const Call& call) { return simulatorUsers(call); }; }});
    table.add({.path = {"sim", "restart"},
               .kind = Kind::action,
               .summary = "Restarts the simulator service (SIGTERM, SIGKILL after 5 s), logs it, resets its health "
                          "and checks it afresh (again after 30 s when the first answer is not clean); prints the "
                          "health record.",
               .synopsis = "sim restart",
               .setup = [](CLI::App&) -> Handler {
                   return [](const Call&) {
                       const auto& store = VornaStore::directory();
                       // The record that the restart returns is always printed in the form for
                       // people; the command offers no --json.
                       return printSimulatorHealth(SimService::restart("owner", {.probing = {.store = store}}), false);
                   };
               }});
    table.add({.path = {"sim", "command"},
               .kind = Kind::read,
               .summary = "Reads a command as an agent would run it: whether it uses a simulator, the simulators it "
                          "boots and whether it would take the simulator service down.",
               .synopsis = "sim command [--json] -- WORD...",
               .setup = [](CLI::App& app) -> Handler {
                   auto words = std::make_shared<std::vector<std::string>>();
                   // Required, so the handler gets at least one word. The "--" in the synopsis
                   // lets words that begin with a dash reach this option instead of being read as
                   // options of the command itself.
                   app.add_option("WORD", *words, "The command's words.")->required();
                   return [words](const Call&) { return simulatorCommand(*words); };
               }});
    table.add({.path = {"sim", "ledger"},
               .kind = Kind::read,
               .summary = "The simulator ledger (\"simulators.json\"): the booted simulators, who booted each and "
                          "the agents' recent claims.",
               .synopsis = "sim ledger [--json]",
               .setup = [](CLI::App&) -> Handler { return [](const Call& call) { return simulatorLedger(call); }; }});
    table.add({.path = {"sim", "claim"},
               .kind = Kind::action,
               .summary = "Records that an agent boots (or with --use only uses) the simulators named by UDID or "
                          "name, or one it does not name.",
               .synopsis = "sim claim [--agent PID] [--use] [KEY...]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<SimulatorClaimOptions>();
                   options->agentGiven =
                       app.add_option("--agent", options->agent, "The agent process that claims.")->type_name("PID");
                   app.add_flag("--use", options->use, "Uses a booted simulator rather than booting one.");
                   app.add_option("KEY", options->keys, "A simulator's UDID or name.");
                   return [options](const Call&) {
                       // Turns "option not given" into an empty optional, so the default 0 of the
                       // field never reaches the ledger as a process ID.
                       const auto agent = options->agentGiven->count() > 0 ? std::optional(options->agent) : std::nullopt;
                       // The third argument says whether the claim boots, so the --use flag is
                       // passed negated.
                       const Status kept = SimLedger::claim(options->keys, agent, !options->use, Date::now());
                       if (!kept.ok()) return Output::fail("The claim could not be kept: " + kept.error().message);
                       return 0;
                   };
               }});
    table.add({.path = {"sim", "booted"},
               .kind = Kind::read,
               .summary = "The UDIDs of the simulators booted now, from the process listing (\"psToolPath\").",
               .synopsis = "sim booted [--json]",
               .setup = [](CLI::App&) -> Handler { return [](const Call& call) { return simulatorBooted(call); }; }});
}

}  // namespace vorna::cli
