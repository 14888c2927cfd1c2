// The integration area: the hook modes Claude Code runs, its permission requests, and the agent tools' link.
#include "Vorna_CLI/Help.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/ParseMessages.h"
#include "Vorna_CLI/PeerInput.h"
#include "Vorna_CLI/QuickCommands.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"
#include "Vorna_CLI/mcp/McpServer.h"
#include "Vorna_CLI/mcp/McpTools.h"

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/integration/Integration.h"
#include "VornaCore/integration/PermissionAsks.h"
#include "VornaCore/integration/PermissionHook.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

namespace vorna::cli {

namespace {

using nlohmann::json;

/// A permission request's document is read for at most this long and this much: Claude Code waits for it.
constexpr auto permissionReading = std::chrono::seconds(3);
// 16 shifted left by 20 is 16777216 bytes, or 16 MiB.
constexpr std::size_t permissionBytes = std::size_t{16} << 20;

/// Records the request for the notch and answers nothing, so Claude Code asks its user as it would without us.
int permissionHook(const Call&) {
    // An exception that left this handler could turn into output or a failing exit status, which
    // the waiting client might take for an answer. So reading and recording are both inside the
    // try, and each failure ends in the same silent 0.
    try {
        // The limit is one point in time for the whole read, not a wait per piece, so a slow
        // sender cannot stretch it. The steady clock keeps it unmoved when the system's time is
        // set.
        const auto document = PeerInput::readAll(permissionBytes, std::chrono::steady_clock::now() + permissionReading);
        // No document, no record. The result is dropped on purpose, since whether the request was
        // kept must not show in the exit status.
        if (document) (void)PermissionAsks::record(*document, Date::now(), PermissionAsks::directory());
    } catch (...) {
    }
    return 0;
}

/// The MCP server "velmo-vorna": answers until its client closes standard input. Its clients start it with no
/// word after "mcp", so any word is a mistake, refused before the server starts.
int mcpServer(const Call& call) {
    // Thrown before the signal's handling is changed and before a server exists, so a mistaken
    // call leaves nothing to undo.
    if (!call.words.empty()) throw Output::UsageError(ParseMessages::unexpected(call.words));
    // A client gone away must not end the server before it gives back its waiting turns.
    std::signal(SIGPIPE, SIG_IGN);
    // With the signal ignored, writing to a closed pipe returns an error instead of ending the
    // process, which lets control come back from serve().
    Mcp::Server server(McpTools::all(), std::string(Help::version()));
    server.serve();
    // Must come after serve() has returned: this is the closing step for which the process is kept
    // alive when its client is gone.
    McpTools::atEnd();
    return 0;
}

// Reads the same folder that permissionHook writes to. The current time is passed in, so which
// requests still count as waiting is settled at the moment of the call.
int listAsks(const Call& call) {
    const auto asks = PermissionAsks::pending(Date::now(), PermissionAsks::directory());
    if (call.json) {
        // Made an array explicitly: a default JSON value is null, so without this an empty list
        // would print as null instead of [].
        json list = json::array();
        for (const auto& ask : asks) list.push_back(ask.toJson());
        return Output::json(list);
    }
    if (asks.empty()) return Output::line("No permission request waits for an answer.");
    for (const auto& ask : asks) {
        // One request becomes two lines, or three when it has a note: time, tool and text first,
        // then the note, then the session. The ellipsis marks a text that was shortened.
        std::vector<std::string> lines = {Json::encodeDate(ask.at, Json::DateForm::iso8601).get<std::string>() + "  " +
                                          ask.tool + ": " + ask.text + (ask.cut ? " …" : "")};
        if (ask.note) lines.push_back("  " + *ask.note);
        std::string session = "  session " + ask.session;
        // The folder is a plain string and is skipped when empty, while the agent is optional and
        // is skipped when absent.
        if (!ask.folder.empty()) session += " in " + ask.folder;
        if (ask.agent) session += " (agent " + *ask.agent + ")";
        lines.push_back(std::move(session));
        // The lines of one request are printed together, before the next request is formatted.
        Output::lines(lines);
    }
    return 0;
}

/// The running program by its real path: what the link and the permission hook name.
std::string runningProgram() {
    // The error code form is used so that a failed read gives an empty string instead of an
    // exception. Following the kernel's link gives the program file itself: when started through
    // ~/.local/bin/rureredo, the path is that of the target, so connecting does not point the link
    // at itself.
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

int showIntegration(const Call& call) {
    // One status is taken for the whole report, so its JSON and its lines describe the same
    // moment.
    const auto status = Integration::status();
    if (call.json) return Output::json(status.toJson());
    // Returns a plain character pointer, which is why each line below starts with a std::string:
    // two pointers cannot be joined with +.
    const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
    return Output::lines({std::string("connected: ") + yesNo(status.connected()),
                          std::string("command-line link: ") + yesNo(status.cliLinked) + " (" +
                              Integration::linkPath().string() + ")",
                          std::string("Claude Code MCP server: ") + yesNo(status.claudeCodeMCP),
                          std::string("Claude Code hooks: ") + yesNo(status.claudeCodeHooks),
                          "Claude Code: " + status.claudeCLI.value_or("not found"),
                          std::string("Claude Desktop: ") + (status.claudeDesktopInstalled ? "installed" : "not installed"),
                          std::string("Claude Desktop MCP server: ") + yesNo(status.claudeDesktopMCP)});
}

/// Every step's line; a step that failed, or a file it had to leave unchanged, fails the command after the
/// lines of all the steps.
int printLines(const std::vector<std::string>& lines) {
    bool failed = false;
    for (const auto& line : lines) {
        Output::line(line);
        // Steps report in text alone, so a failure is known by how its line begins. These prefixes
        // must match the wording the integration uses: if it changes there and not here, a failed
        // step would exit with 0. Testing the flag first keeps it set once any line has failed.
        failed = failed || line.starts_with("CLI link failed: ") || line.starts_with("Claude Code: mcp add failed: ") ||
                 Integration::leftUnchanged(line);
    }
    // The closing message names no step, because the failing line has already been printed above
    // it.
    return failed ? Output::fail("a step failed; its line says why") : 0;
}

// The state is relative to the program asking: a hook that names another copy reads as "elsewhere"
// here and as "on" when that copy is asked.
int showPermissionHook(const Call& call) {
    const std::string program = runningProgram();
    const auto settings = PermissionHook::settingsURL();
    const auto state = PermissionHook::state(program, settings);
    if (call.json) {
        // Each inner pair begins with a string, so the JSON library builds an object with three
        // keys and not a list of lists.
        return Output::json({{"state", PermissionHook::rawValue(state)}, {"executable", program},
                             {"settings", settings.string()}});
    }
    // The off case leaves the switch for the final return, so each path ends with a line printed.
    switch (state) {
    case PermissionHook::State::on:
        return Output::line("on: Claude Code's permission requests are kept by " + program +
                            " (rureredo permission-asks lists them)");
    case PermissionHook::State::elsewhere:
        return Output::line("elsewhere: another program of the family keeps Claude Code's permission requests");
    case PermissionHook::State::off: break;
    }
    return Output::line("off: Claude Code's permission requests are not kept");
}

// One function serves both directions: a program path puts the hook in, and an empty optional
// takes it out.
int setPermissionHook(bool on) {
    const auto settings = PermissionHook::settingsURL();
    // The path is wrapped in an optional because both branches of the choice need a common type
    // with nullopt.
    if (!PermissionHook::set(on ? std::optional(runningProgram()) : std::nullopt, settings)) {
        // The call answers only true or false, so the message names the settings file and lists
        // the causes to look for.
        return Output::fail("the permission hook is not " + std::string(on ? "on" : "off") + ": " + settings.string() +
                            " cannot be read or written, is read-only, or holds no JSON object or hooks of another "
                            "form");
    }
    return Output::line(on ? "The permission hook is on." : "The permission hook is off.");
}

}  // namespace

// Modes are run by other programs, reads only show a state, and actions change it. A noun such as
// "permission-hook" is itself a read, with its actions registered under longer paths.
void Areas::registerIntegration(CommandTable& table) {
    table.add({.path = {"hook"},
               .kind = Kind::mode,
               .summary = "Claude Code's session, prompt and tool hook: reads the event and answers nothing.",
               .synopsis = "hook",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return QuickCommands::hook(); }; }});
    // The dashes belong to the command's word. It is a different command from "permission-hook"
    // below, which shows whether this one is installed.
    table.add({.path = {"--permission-hook"},
               .kind = Kind::mode,
               .summary = "Claude Code's permission hook: keeps the request in the store's permission-asks folder "
                          "and lets Claude Code ask its user.",
               .synopsis = "--permission-hook",
               .setup = [](CLI::App&) -> Handler { return permissionHook; }});
    table.add({.path = {"mcp"},
               .kind = Kind::mode,
               .summary = "The MCP server velmo-vorna for AI agents, over standard input and output: the machine's "
                          "status, stopping AI processes, queue turns and quit suggestions.",
               .synopsis = "mcp",
               .setup = [](CLI::App&) -> Handler { return mcpServer; }});
    table.add({.path = {"permission-asks"},
               .kind = Kind::read,
               .summary = "Lists Claude Code's permission requests that still wait for an answer, oldest first.",
               .synopsis = "permission-asks [--json]",
               .setup = [](CLI::App&) -> Handler { return listAsks; }});
    table.add({.path = {"permission-hook"},
               .kind = Kind::read,
               .summary = "Tells whether Claude Code's permission requests are kept, for rureredo permission-asks, by "
                          "this program (on), by another copy (elsewhere) or not at all (off).",
               .synopsis = "permission-hook [--json]",
               .setup = [](CLI::App&) -> Handler { return showPermissionHook; }});
    // On and off are separate two-word commands, so neither takes an argument; each handler fixes
    // the direction with a constant.
    table.add({.path = {"permission-hook", "on"},
               .kind = Kind::action,
               .summary = "Makes Claude Code hand its permission requests to this program, in place of any other copy.",
               .synopsis = "permission-hook on",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return setPermissionHook(true); }; }});
    table.add({.path = {"permission-hook", "off"},
               .kind = Kind::action,
               .summary = "Takes the family's permission hook out of Claude Code's settings.",
               .synopsis = "permission-hook off",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return setPermissionHook(false); }; }});
    table.add({.path = {"integration"},
               .kind = Kind::read,
               .summary = "Tells what of the command-line link, the MCP server and the hooks is installed in the AI "
                          "agent tools.",
               .synopsis = "integration [--json]",
               .setup = [](CLI::App&) -> Handler { return showIntegration; }});
    // The program's path is looked up inside the innermost function, so it is read when the
    // command runs and not while the table is being built.
    table.add({.path = {"integration", "connect"},
               .kind = Kind::action,
               .summary = "Links this program as ~/.local/bin/rureredo and registers its MCP server and hooks with "
                          "Claude Code and Claude Desktop.",
               .synopsis = "integration connect",
               .setup = [](CLI::App&) -> Handler {
                   return [](const Call&) { return printLines(Integration::connect(runningProgram())); };
               }});
    // Needs no program path, unlike connect. Both hand their step lines to printLines, so a failed
    // removal also gives a failing exit status.
    table.add({.path = {"integration", "disconnect"},
               .kind = Kind::action,
               .summary = "Takes the MCP server, the hooks and the command-line link out of the AI agent tools.",
               .synopsis = "integration disconnect",
               .setup = [](CLI::App&) -> Handler {
                   return [](const Call&) { return printLines(Integration::disconnect()); };
               }});
    // The check is passed as a function and applied to the text given, while the reader asks the
    // integration for the entry in use, so the setting shows what the detection works with.
    table.addSetting(SettingKey::text(std::string(Integration::desktopEntryKey),
                                      "The desktop entry whose presence tells that Claude Desktop is installed.",
                                      "a desktop id ending in .desktop",
                                      Integration::plainDesktopId,
                                      [](const Defaults& suite) { return Integration::desktopEntry(suite); }));
}

}  // namespace vorna::cli
