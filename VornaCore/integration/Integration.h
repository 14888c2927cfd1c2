// Integration: the command-line link, the MCP server entry and the hooks of the family in the AI agent tools.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/base/Xdg.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {
class Defaults;
}

namespace vorna::Integration {

/// The MCP server's name in Claude Code and Claude Desktop.
inline constexpr std::string_view serverName = "velmo-vorna";

/// The host suite's key of the desktop entry that tells Claude Desktop is installed, and its default.
inline constexpr std::string_view desktopEntryKey = "claudeDesktopEntry";
inline constexpr std::string_view defaultDesktopEntry = "claude-desktop.desktop";
/// A desktop id as a file name of an "applications" folder ("x.desktop"): no folder part, not hidden.
bool plainDesktopId(std::string_view id);
/// The suite's desktop entry when it is a plain desktop id, else the default.
std::string desktopEntry(const Defaults& suite);

/// Where the integration looks and writes.
struct Places {
    std::filesystem::path home;
    std::filesystem::path configHome;                 ///< holds Claude Desktop's "Claude" folder
    std::vector<std::filesystem::path> dataFolders;   ///< their "applications" folders hold desktop entries
    std::string desktopEntry = std::string(defaultDesktopEntry);
    std::filesystem::path loginShell;                 ///< asked for "claude" when no known place holds it

    /// The user's: `home`, $XDG_CONFIG_HOME, the XDG data folders, the suite's desktop entry setting and the
    /// password entry's shell when it is an absolute executable (else "/bin/sh").
    static Places current(const std::filesystem::path& home = Xdg::home());

    std::filesystem::path linkPath() const;        ///< ".local/bin/rureredo"
    std::filesystem::path claudeSettings() const;  ///< ".claude/settings.json"
    std::filesystem::path claudeState() const;     ///< ".claude.json"
    std::filesystem::path desktopConfig() const;   ///< "Claude/claude_desktop_config.json" in the config home
    bool desktopInstalled() const;                 ///< the desktop entry is in one of the data folders
};

/// The command-line link in `home`: ".local/bin/rureredo".
std::filesystem::path linkPath(const std::filesystem::path& home = Xdg::home());

/// One row of the hooks the family installs in Claude Code.
struct HookRow {
    std::string_view event;
    std::optional<std::string_view> matcher;
    int timeout;
};
inline constexpr std::array<HookRow, 4> hookTable{{
    {"SessionStart", std::nullopt, 5},
    {"UserPromptSubmit", std::nullopt, 5},
    {"PreToolUse", "Bash|Task|Agent", 5},
    {"PreToolUse", "mcp__Claude_Code_iOS_Simulator__.*", 90},
}};

/// The hooks' command line: the link, single-quoted when it holds a character outside [A-Za-z0-9_./-], then
/// " hook".
std::string hookCommand(const std::filesystem::path& link);

struct Status {
    bool cliLinked = false;               ///< an item is at the link path (a link followed)
    bool claudeCodeMCP = false;           ///< Claude Code's state file names the server
    bool claudeCodeHooks = false;         ///< every row of the hook table is in Claude Code's settings
    bool claudeDesktopInstalled = false;
    bool claudeDesktopMCP = false;        ///< Claude Desktop's configuration names the server
    std::optional<std::string> claudeCLI; ///< the Claude Code executable found

    bool connected() const { return claudeCodeMCP && claudeCodeHooks; }
    /// One key per field and "connected"; "claudeCLI" left out when absent.
    nlohmann::json toJson() const;
    bool operator==(const Status&) const = default;
};

Status status(const Places& places = Places::current());

/// Links `executable` (the running program's real path), registers the MCP server with Claude Code and, when
/// installed, Claude Desktop, and adds the hooks; one log line per step. A settings file the edit had to leave
/// as it was gets a further line, "<file> left unchanged: <why>" (`leftUnchanged` finds it).
std::vector<std::string> connect(const std::string& executable, const Places& places = Places::current());

/// Takes out what `connect` put in; one log line per step that ran, and the further line of a file left unchanged.
std::vector<std::string> disconnect(const Places& places = Places::current());

/// Whether a line of `connect` or `disconnect` tells of a file left unchanged.
bool leftUnchanged(std::string_view line);

/// Brings our hooks up to the current table, only for a user who has some and whose link is there.
void refreshHooks(const Places& places = Places::current());

/// Points a link into the host app under its former name at the same program in the app under its current
/// name, when the app lies directly in one of `roots` (absent: the app roots of the host suite's module
/// settings); false when anything does not fit or fails.
bool relinkFromOldName(const std::filesystem::path& bundlePath, const std::filesystem::path& link = linkPath(),
                       const std::optional<std::vector<std::filesystem::path>>& roots = std::nullopt);

/// `hooks` (a hooks object) with our entries of the table's events replaced by the table's groups, after the
/// others: an entry is ours when its command is `command` whole, and a group goes only when it held nothing
/// else. An error when `hooks` is no object or an event of the table holds something other than a list.
Result<nlohmann::json> addHooks(nlohmann::json hooks, const std::string& command);

/// A change of an outside program's JSON object, made in place; its error leaves the file as it was and says why.
using Change = std::function<vorna::Status(nlohmann::json&)>;

/// Changes an outside program's JSON object file, under the lock "<file>.lock" that our own editors share: a
/// missing file starts empty; a file that exists but cannot be read, holds no JSON object or is read-only, and a
/// link into a folder that does not exist, are left alone. Numbers keep their text. A file whose content the
/// change leaves as it was is not written. Before each write the file's bytes are kept in "<file>.bak-qovvorna"
/// (replaced at each write) and, when `copyOnce` is given, there once, never replaced. The file is rewritten
/// whole, sorted and indented, with its mode (and, run as root, its owner), through its links to their end,
/// and only while it still holds what was read: written meanwhile by another program, it is read and changed
/// again. The error says why the file was left unchanged.
vorna::Status editJSON(const std::filesystem::path& file, const Change& change,
                       const std::optional<std::filesystem::path>& copyOnce = std::nullopt);

struct RunResult {
    int status = -1;
    std::string output;  ///< standard output and error together, as valid UTF-8
    bool operator==(const RunResult&) const = default;
};

/// Runs the program with standard input on /dev/null. Not started: −1 and "cannot run <path>"; not ended
/// within `timeout` seconds: its group is killed, −1 and "<path> did not end in N s".
RunResult run(const std::string& path, const std::vector<std::string>& arguments, double timeout = 60);

/// The Claude Code executable: the first known place that holds one, else what a login shell's
/// "command -v claude" prints when it is an absolute path.
std::optional<std::string> findClaude(const Places& places = Places::current());

}  // namespace vorna::Integration
