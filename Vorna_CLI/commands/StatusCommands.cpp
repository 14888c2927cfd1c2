// The status area: the machine's snapshot, in full, as the agents' compact answer or as one line.
#include "Vorna_CLI/LiveStatus.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/compact/Compact.h"
#include "VornaCore/store/VornaStore.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

namespace vorna::cli {

namespace {

// Option values with the defaults that hold when a flag is absent; the 5 is repeated in the help
// text of --processes and must change with it.
struct StatusOptions {
    bool compact = false;
    bool line = false;
    int processes = 5;
    bool pretty = false;
};

// Picks one form: --json first, then --compact, else the line. The line flag is not looked at,
// because the line is the default anyway; processes and pretty count only in the compact form.
int print(const VornaSnapshot& snapshot, const StatusOptions& options, bool asJson) {
    if (asJson) return Output::json(snapshot.toJson());
    if (options.compact) {
        return Output::verbatim(Compact::json(Compact::status(snapshot, options.processes), options.pretty));
    }
    return Output::line(Compact::line(snapshot));
}

int status(const StatusOptions& options, bool asJson) {
    // The json flag arrives with the call and not as an option declared in registerStatus, so this
    // conflict is checked by hand. --compact against --line is left to CLI11.
    if (asJson && (options.compact || options.line)) {
        throw Output::UsageError(std::string("--json excludes ") + (options.compact ? "--compact" : "--line"));
    }
    // The int option accepts a minus sign, so the lower bound is checked here, before anything is
    // measured. 0 is valid and leaves the process lists out.
    if (options.processes < 0) {
        throw Output::UsageError("--processes takes 0 or more, not " + std::to_string(options.processes));
    }
    const auto& store = VornaStore::directory();
    const auto taken = LiveStatus::take(store);
    // Printed before it is stored, and a failed print ends the command with nothing saved.
    if (print(taken.snapshot, options, asJson) != 0) return 1;
    // A snapshot that was not measured by this run is not written back.
    if (!taken.measured) return 0;
    // Output may sit in the stream's buffer until now, so a full disk or closed pipe can show up
    // only at the flush.
    if (!(std::cout << std::flush)) return Output::fail("cannot write the snapshot to standard output");
    // The folder must exist before the file can be written. A failure of either step ends in the
    // same report below.
    Status saved = VornaStore::ensureDirectory(store);
    if (saved) saved = VornaStore::saveStatus(taken.snapshot, store);
    return saved ? 0 : Output::fail(saved.error().message);
}

}  // namespace

void Areas::registerStatus(CommandTable& table) {
    table.add({.path = {"status"},
               .kind = Kind::read,
               .summary = "Tells how loaded the machine is, in one line, or as the compact JSON answer for AI agents, "
                          "or as the whole snapshot in JSON: the engine's own while at most 10 seconds old, else one "
                          "measured over a second and kept as \"status.json\" in the store folder.",
               .synopsis = "status [--line | --compact [--processes N] [--pretty] | --json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<StatusOptions>();
                   auto* line = app.add_flag("--line", options->line,
                                             "Prints one line for people: load level, health, processor, memory, "
                                             "disk and what heavy work may start (the default).");
                   auto* compact = app.add_flag("--compact", options->compact,
                                                "Prints the compact JSON answer for AI agents.");
                   // CLI11 applies an exclusion in both directions, so either order of the two
                   // flags is refused. The needs(compact) calls below likewise refuse --processes
                   // and --pretty without --compact.
                   compact->excludes(line);
                   app.add_option("--processes", options->processes,
                                  "With --compact: how many processes each process list shows (5); 0 leaves the "
                                  "process lists out.")
                       ->type_name("N")
                       ->needs(compact);
                   app.add_flag("--pretty", options->pretty, "With --compact: indented over several lines.")
                       ->needs(compact);
                   return [options](const Call& call) { return status(*options, call.json); };
               }});
}

}  // namespace vorna::cli
