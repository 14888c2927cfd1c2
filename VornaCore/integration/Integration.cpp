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

#include <cerrno>
#include <cstring>

namespace vorna::Integration {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

/// Claude Code's "mcp" commands may take a while to start; a caller is never held longer.
constexpr double claudeDeadline = 60;

using OutsideFile::objectAt;
using OutsideFile::objectsAt;

/// A group runs our hook command, however the link's path was quoted.
bool isOurs(const json& group) {
    for (const auto& entry : objectsAt(group, "hooks")) {
        const auto text = OutsideFile::stringAt(entry, "command");
        if (text.find("rureredo hook") != std::string::npos || text.find("rureredo' hook") != std::string::npos) {
            return true;
        }
    }
    return false;
}

json groupFor(const HookRow& row, const std::string& command) {
    json group{{"hooks", json::array({{{"type", "command"}, {"command", command}, {"timeout", row.timeout}}})}};
    if (row.matcher) group["matcher"] = std::string(*row.matcher);
    return group;
}

bool hasAllRows(const json& hooks) {
    for (const auto& row : hookTable) {
        bool matched = false;
        for (const auto& group : objectsAt(hooks, row.event)) {
            if (!isOurs(group)) continue;
            const auto found = group.find("matcher");
            const json matcher = found == group.end() ? json() : *found;
            const bool same = matcher.is_string() ? row.matcher && *row.matcher == matcher.get<std::string>()
                                                  : !row.matcher;
            if (same) {
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

bool anyOurs(const json& hooks) {
    for (const auto& event : hooks.items()) {
        for (const auto& group : objectsAt(hooks, event.key())) {
            if (isOurs(group)) return true;
        }
    }
    return false;
}

bool namesServer(const fs::path& file) {
    return objectAt(OutsideFile::objectOrEmpty(file), "mcpServers").contains(std::string(serverName));
}

std::string errorText(int error) { return std::strerror(error); }

/// Puts a link to `target` at `link` in one step: made under a temporary name beside it and renamed over what
/// is there, so a failure keeps the old link. 0, or the errno.
int placeLink(const fs::path& link, const std::string& target) {
    const fs::path temporary = link.parent_path() / ("." + link.filename().string() + "." + Random::hex(8) + ".new");
    if (::symlink(target.c_str(), temporary.c_str()) != 0) return errno;
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    return 0;
}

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
    const auto status = fs::symlink_status(link, error);
    if (fs::is_symlink(status)) {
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

json addHooks(json hooks, const std::string& command) {
    if (!hooks.is_object()) hooks = json::object();
    for (const auto& row : hookTable) {
        json kept = json::array();
        for (auto& group : objectsAt(hooks, row.event)) {
            if (!isOurs(group)) kept.push_back(std::move(group));
        }
        hooks[std::string(row.event)] = std::move(kept);
    }
    for (const auto& row : hookTable) hooks[std::string(row.event)].push_back(groupFor(row, command));
    return hooks;
}

Status status(const Places& places) {
    Status status;
    status.claudeCodeHooks = hasAllRows(objectAt(OutsideFile::objectOrEmpty(places.claudeSettings()), "hooks"));
    status.claudeCodeMCP = namesServer(places.claudeState());
    status.claudeDesktopMCP = namesServer(places.desktopConfig());
    std::error_code error;
    status.cliLinked = fs::exists(places.linkPath(), error);
    status.claudeDesktopInstalled = places.desktopInstalled();
    status.claudeCLI = findClaude(places);
    return status;
}

namespace {

constexpr std::string_view unchangedMark = " left unchanged: ";

void noteUnchanged(std::vector<std::string>& lines, const fs::path& file, const vorna::Status& edit) {
    if (!edit) lines.push_back(file.string() + std::string(unchangedMark) + edit.error().message);
}

}  // namespace

bool leftUnchanged(std::string_view line) { return line.find(unchangedMark) != std::string_view::npos; }

std::vector<std::string> connect(const std::string& executable, const Places& places) {
    const fs::path link = places.linkPath();
    std::vector<std::string> lines{linkLine(link, executable)};

    if (const auto claude = findClaude(places)) {
        (void)run(*claude, {"mcp", "remove", std::string(serverName), "--scope", "user"}, claudeDeadline);
        const auto added = run(*claude,
                               {"mcp", "add", "--transport", "stdio", "--scope", "user", std::string(serverName), "--",
                                link.string(), "mcp"},
                               claudeDeadline);
        lines.push_back(added.status == 0 ? "Claude Code: MCP server " + std::string(serverName) + " added (user scope)"
                                          : "Claude Code: mcp add failed: " + added.output);
    } else {
        lines.emplace_back("Claude Code CLI not found: MCP server not registered (hooks still added)");
    }

    const std::string command = hookCommand(link);
    const vorna::Status hooks = editJSON(places.claudeSettings(), [&command](json& root) {
        root["hooks"] = addHooks(objectAt(root, "hooks"), command);
    });
    lines.push_back("Claude Code: hooks added to " + places.claudeSettings().string());
    noteUnchanged(lines, places.claudeSettings(), hooks);

    if (places.desktopInstalled()) {
        const vorna::Status server = editJSON(places.desktopConfig(), [&link](json& root) {
            json servers = objectAt(root, "mcpServers");
            servers[std::string(serverName)] = {{"command", link.string()}, {"args", json::array({"mcp"})}};
            root["mcpServers"] = std::move(servers);
        });
        lines.emplace_back("Claude Desktop: MCP server added (restart Claude to load it)");
        noteUnchanged(lines, places.desktopConfig(), server);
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
    if (fs::exists(places.claudeSettings(), error)) {
        const vorna::Status edited = editJSON(places.claudeSettings(), [](json& root) {
            json hooks = objectAt(root, "hooks");
            json kept = json::object();
            for (const auto& event : hooks.items()) {
                json rest = json::array();
                for (const auto& group : objectsAt(hooks, event.key())) {
                    if (!isOurs(group)) rest.push_back(group);
                }
                if (!rest.empty()) kept[event.key()] = std::move(rest);
            }
            if (kept.empty()) {
                root.erase("hooks");
            } else {
                root["hooks"] = std::move(kept);
            }
        });
        lines.emplace_back("Claude Code: hooks removed");
        noteUnchanged(lines, places.claudeSettings(), edited);
    }
    if (fs::exists(places.desktopConfig(), error)) {
        const vorna::Status server = editJSON(places.desktopConfig(), [](json& root) {
            json servers = objectAt(root, "mcpServers");
            servers.erase(std::string(serverName));
            root["mcpServers"] = std::move(servers);
        });
        lines.emplace_back("Claude Desktop: MCP server removed");
        noteUnchanged(lines, places.desktopConfig(), server);
    }
    // Only our link goes: never a file or folder of the user's, nor the program installed there.
    const fs::path link = places.linkPath();
    if (fs::is_symlink(fs::symlink_status(link, error))) {
        const auto target = fs::read_symlink(link, error).string();
        if (!error && target.ends_with("/rureredo")) ::unlink(link.c_str());
    }
    return lines;
}

void refreshHooks(const Places& places) {
    const json hooks = objectAt(OutsideFile::objectOrEmpty(places.claudeSettings()), "hooks");
    if (!anyOurs(hooks) || hasAllRows(hooks)) return;
    std::error_code error;
    if (!fs::exists(places.linkPath(), error)) return;
    const std::string command = hookCommand(places.linkPath());
    // Nobody asked for this refresh: a file it cannot edit stays as its user left it, and the hooks as they were.
    (void)editJSON(places.claudeSettings(), [&command](json& root) {
        const json current = objectAt(root, "hooks");
        if (anyOurs(current)) root["hooks"] = addHooks(current, command);
    });
}

bool relinkFromOldName(const fs::path& bundlePath, const fs::path& link,
                       const std::optional<std::vector<fs::path>>& givenRoots) {
    const auto roots =
        givenRoots ? *givenRoots : ModuleSettings::read(Defaults(std::string(QueueGuardSettings::suite))).appRoots;
    const auto product = SelfUpdate::Product::vorna();
    if (!product.formerName) return false;
    const fs::path executable = bundlePath / "Contents/MacOS/rureredo";
    if (bundlePath.filename() != product.name + ".app") return false;
    bool inRoot = false;
    for (const auto& root : roots) inRoot = inRoot || bundlePath.parent_path() == root;
    if (!inRoot) return false;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error))) return false;
    const auto target = fs::read_symlink(link, error).string();
    if (error || !target.ends_with("/" + *product.formerName + ".app/Contents/MacOS/rureredo")) return false;
    if (!fs::is_regular_file(executable, error) || ::access(executable.c_str(), X_OK) != 0) return false;
    return placeLink(link, executable.string()) == 0;
}

}  // namespace vorna::Integration
