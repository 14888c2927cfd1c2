// Integration: status, connect, disconnect, the hook table's upkeep and the link's move to the app's new name.
#include "VornaCore/integration/Integration.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Random.h"
#include "VornaCore/integration/OutsideFile.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/module/SelfUpdate.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorna::Integration {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

/// Claude Code's "mcp" commands may take a while to start; a caller is never held longer.
constexpr double claudeDeadline = 60;

using OutsideFile::objectAt;

/// Our entries: the hook command this program writes, whole. Another program's command that merely names ours
/// is not one of them.
OutsideFile::EntryTest ourEntries(const std::string& command) {
    // The test keeps its own copy of the command, so it may outlive the string it was made from.
    return [command](const json& entry) {
        return entry.is_object() && OutsideFile::stringAt(entry, "command") == command;
    };
}

/// The lists of groups under `event`; empty when it is no list.
const json& groupsAt(const json& hooks, std::string_view event) {
    // Static, because a reference is returned. The other result points into `hooks` and is valid
    // only as long as that object stays unchanged.
    static const json none = json::array();
    const auto found = hooks.find(event);
    return found != hooks.end() && found->is_array() ? *found : none;
}

// A row without a matcher gives {"hooks":[{"type":"command","command":"<link>
// hook","timeout":5}]}; the "matcher" key is left out rather than set to null, which is what
// `hasAllRows` expects of such a row.
json groupFor(const HookRow& row, const std::string& command) {
    json group{{"hooks", json::array({{{"type", "command"}, {"command", command}, {"timeout", row.timeout}}})}};
    if (row.matcher) group["matcher"] = std::string(*row.matcher);
    return group;
}

// A row is met by a group under its event that holds our command and has the same matcher. Both
// PreToolUse rows therefore need a group of their own; the timeout is not compared.
bool hasAllRows(const json& hooks, const std::string& command) {
    const auto ours = ourEntries(command);
    for (const auto& row : hookTable) {
        const auto& groups = groupsAt(hooks, row.event);
        const bool matched = std::any_of(groups.begin(), groups.end(), [&](const json& group) {
            if (!OutsideFile::holdsEntry(group, ours)) return false;
            const auto found = group.find("matcher");
            // A matcher that is not a string is treated as absent, so such a group can only meet a
            // row without one.
            const bool hasMatcher = found != group.end() && found->is_string();
            return hasMatcher ? row.matcher && *row.matcher == found->get<std::string>() : !row.matcher;
        });
        if (!matched) return false;
    }
    return true;
}

// Walks every event in the file, not just those of the table, so an entry of ours under an event
// the table does not name is found too.
bool anyOurs(const json& hooks, const std::string& command) {
    const auto ours = ourEntries(command);
    for (const auto& event : hooks.items()) {
        const auto& groups = groupsAt(hooks, event.key());
        const auto holds = [&ours](const json& group) { return OutsideFile::holdsEntry(group, ours); };
        if (std::any_of(groups.begin(), groups.end(), holds)) return true;
    }
    return false;
}

// Only the key counts; the command the entry holds is not compared with the link.
bool namesServer(const fs::path& file) {
    return objectAt(OutsideFile::objectOrEmpty(file), "mcpServers").contains(std::string(serverName));
}

std::string errorText(int error) { return std::strerror(error); }

/// Puts a link to `target` at `link` in one step: made under a temporary name beside it and renamed over what
/// is there, so a failure keeps the old link. 0, or the errno.
int placeLink(const fs::path& link, const std::string& target) {
    // The temporary name lies in the same folder because `rename` cannot cross file systems, and
    // its random part keeps two runs from meeting on one name.
    const fs::path temporary = link.parent_path() / ("." + link.filename().string() + "." + Random::hex(8) + ".new");
    if (::symlink(target.c_str(), temporary.c_str()) != 0) return errno;
    // `rename` replaces a link itself, never the file it points to.
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        // Saved first, since `unlink` may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    return 0;
}

// Compares device and inode after following links, so two spellings of one path, or two hard
// links, are the same file. When either cannot be read the answer is false.
bool sameFile(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string linkLine(const fs::path& link, const std::string& executable) {
    std::error_code error;
    fs::create_directories(link.parent_path(), error);
    if (error) return "CLI link failed: " + error.message();
    const std::string done = "CLI: " + link.string() + " \u2192 " + executable;
    // Does not follow the link, so one whose target is gone is still seen as a link and replaced.
    const auto status = fs::symlink_status(link, error);
    if (fs::is_symlink(status)) {
        // The target's text is compared, not the file it leads to: a link that reaches the program
        // by another spelling is rewritten.
        if (fs::read_symlink(link, error) == fs::path(executable) && !error) return done;
    } else if (fs::exists(status)) {
        // The program itself may be installed there; anything else of the user's is never removed.
        if (sameFile(link, executable)) return done;
        return "CLI link failed: " + link.string() + " exists and is not a link";
    }
    const int failure = placeLink(link, executable);
    return failure == 0 ? done : "CLI link failed: " + errorText(failure);
}

}  // namespace

json Status::toJson() const {
    json value{{"cliLinked", cliLinked},
               {"claudeCodeMCP", claudeCodeMCP},
               {"claudeCodeHooks", claudeCodeHooks},
               {"claudeDesktopInstalled", claudeDesktopInstalled},
               {"claudeDesktopMCP", claudeDesktopMCP},
               {"connected", connected()}};
    Json::put(value, "claudeCLI", claudeCLI);
    return value;
}

// Works on its own copy, so an error returned halfway leaves the caller's object untouched.
Result<json> addHooks(json hooks, const std::string& command) {
    if (!hooks.is_object()) return Error{"its \"hooks\" is not an object"};
    const auto ours = ourEntries(command);
    // Removal runs over the whole table before anything is added. PreToolUse has two rows;
    // removing and adding row by row would make the second row delete the group the first had just
    // added.
    for (const auto& row : hookTable) {
        const std::string event(row.event);
        const auto found = hooks.find(event);
        if (found == hooks.end()) {
            hooks[event] = json::array();
        } else if (!found->is_array()) {
            return Error{"its \"hooks\" entry \"" + event + "\" is not a list"};
        } else {
            OutsideFile::removeEntries(*found, ours);
        }
    }
    // Our groups land behind the user's, in table order, so running this again on its own result
    // gives the same lists.
    for (const auto& row : hookTable) hooks[std::string(row.event)].push_back(groupFor(row, command));
    return hooks;
}

Status status(const Places& places) {
    Status status;
    status.claudeCodeHooks = hasAllRows(objectAt(OutsideFile::objectOrEmpty(places.claudeSettings()), "hooks"),
                                        hookCommand(places.linkPath()));
    status.claudeCodeMCP = namesServer(places.claudeState());
    status.claudeDesktopMCP = namesServer(places.desktopConfig());
    std::error_code error;
    // The overload with an error code reports an unreadable path as false instead of throwing.
    status.cliLinked = fs::exists(places.linkPath(), error);
    status.claudeDesktopInstalled = places.desktopInstalled();
    // May start a login shell when no known place holds the program, so a status is not always a
    // quick file read.
    status.claudeCLI = findClaude(places);
    return status;
}

namespace {

// `editLine` writes this text and `leftUnchanged` searches for it; sharing the constant keeps the
// two in step.
constexpr std::string_view unchangedMark = " left unchanged: ";

/// The step's line when its edit succeeded, else the line that names the file left unchanged and why.
std::string editLine(const vorna::Status& edit, const fs::path& file, const std::string& done) {
    return edit ? done : file.string() + std::string(unchangedMark) + edit.error().message;
}

/// Adds our server to Claude Desktop's servers, replacing an earlier entry of that name.
vorna::Status addServer(json& root, const fs::path& link) {
    const auto found = root.find("mcpServers");
    // Refused here because indexing a list or string by key below would throw. A missing
    // "mcpServers" is created by that indexing.
    if (found != root.end() && !found->is_object()) return Error{"its \"mcpServers\" is not an object"};
    // The entry is replaced whole, so keys the user added to it are not kept.
    root["mcpServers"][std::string(serverName)] = {{"command", link.string()}, {"args", json::array({"mcp"})}};
    return {};
}

// Finding nothing to remove is success. Unlike "hooks" in `removeHooks`, an "mcpServers" left
// empty stays.
vorna::Status removeServer(json& root) {
    const auto found = root.find("mcpServers");
    if (found != root.end() && found->is_object()) found->erase(std::string(serverName));
    return {};
}

/// Takes our entries out of every event; an event, and "hooks", that this leaves empty go. What cannot be read
/// holds nothing of ours that could be taken out, and stays as it is.
vorna::Status removeHooks(json& root, const std::string& command) {
    const auto found = root.find("hooks");
    if (found == root.end() || !found->is_object()) return {};
    const auto ours = ourEntries(command);
    // Collected first and erased afterwards, because erasing an event while walking `items()`
    // would invalidate the iteration.
    std::vector<std::string> emptied;
    for (auto event : found->items()) {
        if (OutsideFile::removeEntries(event.value(), ours) && event.value().empty()) emptied.push_back(event.key());
    }
    for (const auto& event : emptied) found->erase(event);
    // `found` is still valid here: only its members were erased, not anything of `root`.
    if (!emptied.empty() && found->empty()) root.erase(found);
    return {};
}

}  // namespace

bool leftUnchanged(std::string_view line) { return line.find(unchangedMark) != std::string_view::npos; }

// The steps do not depend on each other's success: a failed one leaves its line and the rest still
// run. Server and hooks name the link, not `executable`, so a moved app only needs its link
// changed.
std::vector<std::string> connect(const std::string& executable, const Places& places) {
    const fs::path link = places.linkPath();
    std::vector<std::string> lines{linkLine(link, executable)};

    if (const auto claude = findClaude(places)) {
        (void)run(*claude, {"mcp", "remove", std::string(serverName), "--scope", "user"}, claudeDeadline);
        // The removal before this clears an earlier registration; its result is dropped because on
        // a first connect there is nothing to remove. Everything after "--" is the server's own
        // command line, not options of "mcp add". Each of the two runs has its own deadline, so
        // together they can take twice as long.
        const auto added = run(*claude,
                               {"mcp", "add", "--transport", "stdio", "--scope", "user", std::string(serverName), "--",
                                link.string(), "mcp"},
                               claudeDeadline);
        // A program that did not start has status -1 and its reason in `output`, so it is reported
        // by the same line.
        lines.push_back(added.status == 0 ? "Claude Code: MCP server " + std::string(serverName) + " added (user scope)"
                                          : "Claude Code: mcp add failed: " + added.output);
    } else {
        lines.emplace_back("Claude Code CLI not found: MCP server not registered (hooks still added)");
    }

    // `status`, `disconnect` and `refreshHooks` build the same string from the same places;
    // entries written with any other text would not be recognised as ours.
    const std::string command = hookCommand(link);
    // `editJSON` may run the change again on fresh content when another program wrote meanwhile,
    // so it must rely only on the `root` it is given.
    const vorna::Status hooks = editJSON(places.claudeSettings(), [&command](json& root) -> vorna::Status {
        // `contains` comes first because `root["hooks"]` would insert a null, which `addHooks`
        // refuses as no object.
        auto added = addHooks(root.contains("hooks") ? root["hooks"] : json::object(), command);
        if (!added) return added.error();
        root["hooks"] = std::move(*added);
        return {};
    });
    lines.push_back(
        editLine(hooks, places.claudeSettings(), "Claude Code: hooks added to " + places.claudeSettings().string()));

    if (places.desktopInstalled()) {
        const vorna::Status server =
            editJSON(places.desktopConfig(), [&link](json& root) { return addServer(root, link); });
        lines.push_back(
            editLine(server, places.desktopConfig(), "Claude Desktop: MCP server added (restart Claude to load it)"));
    }
    return lines;
}

std::vector<std::string> disconnect(const Places& places) {
    std::vector<std::string> lines;
    if (const auto claude = findClaude(places)) {
        (void)run(*claude, {"mcp", "remove", std::string(serverName), "--scope", "user"}, claudeDeadline);
        lines.emplace_back("Claude Code: MCP server removed");
    }
    std::error_code error;
    // Without the file there are no hooks to take out, so the step is skipped and logs no line.
    if (fs::exists(places.claudeSettings(), error)) {
        const std::string command = hookCommand(places.linkPath());
        const vorna::Status edited =
            editJSON(places.claudeSettings(), [&command](json& root) { return removeHooks(root, command); });
        lines.push_back(editLine(edited, places.claudeSettings(), "Claude Code: hooks removed"));
    }
    // The configuration of an app that is not installed is not touched, unless it still names our server.
    if (fs::exists(places.desktopConfig(), error) &&
        (places.desktopInstalled() || namesServer(places.desktopConfig()))) {
        const vorna::Status server = editJSON(places.desktopConfig(), removeServer);
        lines.push_back(editLine(server, places.desktopConfig(), "Claude Desktop: MCP server removed"));
    }
    // Only our link goes: never a file or folder of the user's, nor the program installed there.
    const fs::path link = places.linkPath();
    if (fs::is_symlink(fs::symlink_status(link, error))) {
        const auto target = fs::read_symlink(link, error).string();
        // The target's text decides: ".../MacOS/rureredo" is ours even when that program is gone,
        // while a link to any other file name stays.
        if (!error && target.ends_with("/rureredo")) ::unlink(link.c_str());
    }
    return lines;
}

void refreshHooks(const Places& places) {
    const std::string command = hookCommand(places.linkPath());
    const json hooks = objectAt(OutsideFile::objectOrEmpty(places.claudeSettings()), "hooks");
    // None of ours means the user never connected or has disconnected, and a complete set needs no
    // write.
    if (!anyOurs(hooks, command) || hasAllRows(hooks, command)) return;
    std::error_code error;
    // Follows the link: with its target gone, the refreshed hooks would call a program that is not
    // there.
    if (!fs::exists(places.linkPath(), error)) return;
    // Nobody asked for this refresh: a file it cannot edit stays as its user left it, and the hooks as they were.
    (void)editJSON(places.claudeSettings(), [&command](json& root) -> vorna::Status {
        // Checked again on the content read under the lock: a `disconnect` may have run since the
        // first look, and its removal must not be undone.
        const auto found = root.find("hooks");
        if (found == root.end() || !found->is_object() || !anyOurs(*found, command)) return {};
        auto added = addHooks(*found, command);
        if (!added) return added.error();
        *found = std::move(*added);
        return {};
    });
}

bool relinkFromOldName(const fs::path& bundlePath, const fs::path& link,
                       const std::optional<std::vector<fs::path>>& givenRoots) {
    // A given list is used even when empty, in which case no bundle fits; the settings are read
    // only when none is given.
    const auto roots =
        givenRoots ? *givenRoots : ModuleSettings::read(Defaults(std::string(QueueGuardSettings::suite))).appRoots;
    const auto product = SelfUpdate::Product::vorna();
    if (!product.formerName) return false;
    const fs::path executable = bundlePath / "Contents/MacOS/rureredo";
    // The bundle must already carry the current name; one still under its former name keeps the
    // link as it is.
    if (bundlePath.filename() != product.name + ".app") return false;
    bool inRoot = false;
    // Compared as path text, so the bundle must lie directly in a root: with root "/Applications",
    // "/Applications/Tools/X.app" does not count, nor does a root reached through a link.
    for (const auto& root : roots) inRoot = inRoot || bundlePath.parent_path() == root;
    if (!inRoot) return false;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error))) return false;
    const auto target = fs::read_symlink(link, error).string();
    // With a former name "Old", "/Applications/Old.app/Contents/MacOS/rureredo" fits, in whatever
    // folder and whether or not it still exists. The leading slash keeps out a bundle such as
    // "VeryOld.app".
    if (error || !target.ends_with("/" + *product.formerName + ".app/Contents/MacOS/rureredo")) return false;
    // Tested before the link is touched, so a link is never turned towards a program that is
    // missing or cannot be run.
    if (!fs::is_regular_file(executable, error) || ::access(executable.c_str(), X_OK) != 0) return false;
    return placeLink(link, executable.string()) == 0;
}

}  // namespace vorna::Integration
