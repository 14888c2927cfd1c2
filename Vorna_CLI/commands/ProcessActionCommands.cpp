// The process-action areas: stopping an AI task, the developer folders' disk report, simulator shut-down, and
// the paths of the two tools they run.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"
#include "Vorna_CLI/commands/Group.h"

#include "VornaCore/assessment/AIProcessControl.h"
#include "VornaCore/assessment/DiskReport.h"
#include "VornaCore/assessment/Simulators.h"
#include "VornaCore/base/FigureText.h"
#include "VornaCore/process/Session.h"
#include "VornaCore/store/ToolPaths.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::cli {

namespace {

/// A duration option in seconds: a finite number from 0 up.
void addSeconds(CLI::App& app, const std::string& name, double& seconds, const std::string& description) {
    // CLI11 keeps the reference and writes through it when it parses, so the number passed in must
    // outlive this call; the setups below hold theirs in a shared_ptr.
    app.add_option(name, seconds, description)->type_name("SECONDS")->check(Checks::seconds());
}

// Filled by the parser through references bound in the setup of "process stop", and read once by
// stopProcess. The initial values are what an option left out means: SIGTERM, no descendants, an
// empty reason, a plain sentence as output.
struct StopOptions {
    std::int32_t pid = 0;
    bool force = false;
    bool children = false;
    std::string reason;
    bool json = false;
};

// Hands the request to AIProcessControl together with the agent this command itself runs under and
// the configuration from the same store folder that is passed on, so both belong to one store. The
// refusals come back in the result rather than being decided here.
int stopProcess(const StopOptions& options) {
    const auto& store = VornaStore::directory();
    const StopResult result = AIProcessControl::stop(options.pid, options.force, options.children, options.reason,
                                                     Session::myAgent(), VornaConfig::load(store), store);
    if (options.json) {
        // The JSON is printed for a refused or failed stop too. The exit status therefore has to
        // combine both outcomes: it is 0 only when the printing worked and the stop succeeded, so
        // a script can test the status without parsing the text.
        const int printed = Output::json(result.toJson());
        return printed != 0 || !result.ok ? 1 : 0;
    }
    return result.ok ? Output::line(result.message) : Output::fail(result.message);
}

// The divisor is 2 to the power of 30, so "GB" here counts binary units: 1610612736 bytes divide
// to 1.5.
std::string sizeText(const std::optional<std::int64_t>& bytes) {
    // A folder without a measured size shows "-", which keeps it apart from a folder measured as
    // empty.
    if (!bytes) return "-";
    return FigureText::oneDecimal(static_cast<double>(*bytes) / 1073741824.0) + " GB";
}

// The timeout applies to one folder at a time, not to the whole report, so a run over several
// folders can take longer than the number given.
int diskPlaces(double timeout, const Call& call) {
    const auto entries = DiskReport::measure(timeout);
    if (call.json) {
        // Starting from an explicit array makes an empty report print as [] instead of null, which
        // keeps the JSON a list for its readers.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& entry : entries) list.push_back(entry.toJson());
        return Output::json(list);
    }
    // Finding no folder is an ordinary answer, so it goes through Output::line and not
    // Output::fail. The JSON branch has returned by now and shows the same case as an empty list.
    if (entries.empty()) return Output::line("None of the report's folders exists in this home.");
    for (const auto& entry : entries) Output::line(entry.path + "  " + sizeText(entry.bytes) + "  " + entry.note);
    return 0;
}

int shutDownSimulators(double timeout) {
    const auto [ok, message] = Simulators::shutDownAll(timeout);
    return ok ? Output::line(message) : Output::fail(message);
}

// Success is judged by what still runs after the wait, not by how many were killed. With 3 killed
// and 0 left the sentence is normal output; with 3 killed and 1 left the same sentence is reported
// as a failure.
int stopDevices(double wait) {
    const auto count = Simulators::forceStopDevices(wait);
    const std::string text = "Killed " + std::to_string(count.killed) + " simulator device process(es); " +
                             std::to_string(count.left) + " still running.";
    return count.left == 0 ? Output::line(text) : Output::fail(text);
}

}  // namespace

// Each command's setup binds its options to storage on the heap and returns the handler that reads
// them after parsing. The handler captures the shared_ptr by value, because the setup's own locals
// are gone by the time it runs.
void Areas::registerProcessActions(CommandTable& table) {
    table.add(group("process", "Actions on the machine's processes."));
    table.add({.path = {"process", "stop"},
               .kind = Kind::action,
               .summary = "Stops an AI task (SIGTERM, or SIGKILL with --force; with --children its descendants "
                          "first) and waits for it to exit; refuses anything that is not an AI agent's task.",
               .synopsis = "process stop PID [--force] [--children] [--reason TEXT] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<StopOptions>();
                   app.add_option("PID", options->pid, "The process to stop.")->required();
                   app.add_flag("--force", options->force, "Sends SIGKILL instead of SIGTERM.");
                   app.add_flag("--children", options->children, "Stops the task's descendants first.");
                   app.add_option("--reason", options->reason, "Why, for the action log.")->type_name("TEXT");
                   // This command declares its own --json flag and its handler ignores the Call,
                   // whereas "disk places" below reads call.json and declares none.
                   app.add_flag("--json", options->json, "Prints the result as JSON.");
                   return [options](const Call&) { return stopProcess(*options); };
               }});

    table.add(group("disk", "Reports on the disk."));
    table.add({.path = {"disk", "places"},
               .kind = Kind::read,
               .summary = "The sizes of the folders that developer and AI tools fill with regrowable data, largest "
                          "first, with what each holds and how it is cleaned.",
               .synopsis = "disk places [--timeout SECONDS] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   // The parser writes here only when the option is given, so 30 stays in force
                   // otherwise. The number is repeated in the help text and both must change
                   // together.
                   auto timeout = std::make_shared<double>(30);
                   addSeconds(app, "--timeout", *timeout, "How long one folder may be measured (30).");
                   return [timeout](const Call& call) { return diskPlaces(*timeout, call); };
               }});

    table.add(group("sim", "Actions on the simulators."));
    table.add({.path = {"sim", "shutdown"},
               .kind = Kind::action,
               .summary = "Shuts down every iOS simulator through Xcode's xcrun where it is installed; Linux has no "
                          "xcrun, so here the command says the tool is not available.",
               .synopsis = "sim shutdown [--timeout SECONDS]",
               .setup = [](CLI::App& app) -> Handler {
                   auto timeout = std::make_shared<double>(30);
                   addSeconds(app, "--timeout", *timeout, "How long the tool may take (30).");
                   return [timeout](const Call&) { return shutDownSimulators(*timeout); };
               }});
    table.add({.path = {"sim", "stop-devices"},
               .kind = Kind::action,
               .summary = "Kills this user's simulator device processes and waits for them to go.",
               .synopsis = "sim stop-devices [--wait SECONDS]",
               .setup = [](CLI::App& app) -> Handler {
                   // A separate, shorter default than the shutdown command's: this wait covers
                   // processes that have already been sent their kill, not a tool at work.
                   auto wait = std::make_shared<double>(5);
                   addSeconds(app, "--wait", *wait, "How long to wait for them to go (5).");
                   return [wait](const Call&) { return stopDevices(*wait); };
               }});

    // Each path setting pairs its key with a function that asks ToolPaths for the value in a given
    // suite, so the settings list goes through the same lookup that ToolPaths offers to the rest
    // of the program.
    table.addSetting(SettingKey::absolutePath(std::string(ToolPaths::duKey),
                                             "The du program that measures folders (the disk report, the clean-up).",
                                             [](const Defaults& suite) { return ToolPaths::du(suite); }));
    table.addSetting(SettingKey::absolutePath(std::string(ToolPaths::simulatorKey),
                                             "The simulator control program (simctl's host, xcrun).",
                                             [](const Defaults& suite) { return ToolPaths::simulatorTool(suite); }));
    table.addSetting(SettingKey::absolutePath(std::string(ToolPaths::psKey),
                                             "The procps ps program that lists a job's processes and their command lines.",
                                             [](const Defaults& suite) { return ToolPaths::ps(suite); }));
}

}  // namespace vorna::cli
