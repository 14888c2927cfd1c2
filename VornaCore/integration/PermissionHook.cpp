// PermissionHook: reading and changing the "PermissionRequest" groups of Claude Code's settings.
#include "VornaCore/integration/PermissionHook.h"

#include "VornaCore/integration/Integration.h"
#include "VornaCore/integration/OutsideFile.h"

#include <nlohmann/json.hpp>

namespace vorna::PermissionHook {

namespace {

using nlohmann::json;

using OutsideFile::objectAt;

/// The program a command of ours runs: the command is exactly what `command` writes for some program, one
/// single-quoted word, a blank and the flag; absent for any other command, also one that merely ends in the flag.
std::optional<std::string> programOf(std::string_view command) {
    const std::string end = "' " + std::string(flag);
    if (command.size() < 1 + end.size() || !command.starts_with('\'') || !command.ends_with(end)) return std::nullopt;
    const std::string_view quoted = command.substr(1, command.size() - 1 - end.size());
    constexpr std::string_view quote = "'\\''";
    std::string program;
    for (std::size_t at = 0; at < quoted.size();) {
        if (quoted[at] != '\'') {
            program += quoted[at++];
        } else if (quoted.substr(at, quote.size()) == quote) {
            program += '\'';
            at += quote.size();
        } else {
            return std::nullopt;
        }
    }
    return program;
}

std::optional<std::string> programOfEntry(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto found = entry.find("command");
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return programOf(found->get_ref<const std::string&>());
}

bool isOurEntry(const json& entry) { return programOfEntry(entry).has_value(); }

/// Puts our one group in place of our entries, or with no program only takes them out; "PermissionRequest" and
/// "hooks" go when that leaves them empty. Settings whose hooks cannot be read stay as they are: there is no
/// entry of ours to take out, and none can be added.
vorna::Status change(json& root, const std::optional<std::string>& executable) {
    const auto refused = [&executable](const std::string& why) -> vorna::Status {
        if (executable) return Error{why};
        return {};
    };
    const auto hooksAt = root.find("hooks");
    if (hooksAt != root.end() && !hooksAt->is_object()) return refused("its \"hooks\" is not an object");
    json hooks = hooksAt == root.end() ? json::object() : *hooksAt;
    const std::string name(event);
    const auto groupsAt = hooks.find(name);
    if (groupsAt != hooks.end() && !groupsAt->is_array()) {
        return refused("its \"hooks\" entry \"" + name + "\" is not a list");
    }
    json groups = groupsAt == hooks.end() ? json::array() : *groupsAt;
    const bool removed = OutsideFile::removeEntries(groups, isOurEntry);
    if (!executable && !removed) return {};
    if (executable) {
        const json entry{{"type", "command"}, {"command", command(*executable)}, {"timeout", 5}};
        groups.push_back({{"hooks", json::array({entry})}});
    }
    if (groups.empty()) {
        hooks.erase(name);
    } else {
        hooks[name] = std::move(groups);
    }
    if (hooks.empty()) {
        root.erase("hooks");
    } else {
        root["hooks"] = std::move(hooks);
    }
    return {};
}

}  // namespace

std::string_view rawValue(State state) {
    switch (state) {
    case State::off: return "off";
    case State::on: return "on";
    case State::elsewhere: return "elsewhere";
    }
    return "off";
}

std::filesystem::path settingsURL(const std::filesystem::path& home) { return home / ".claude/settings.json"; }

std::filesystem::path copyURL(const std::filesystem::path& settings) {
    return settings.string() + ".before-velmo-notch";
}

std::string command(const std::string& executable) {
    std::string quoted = "'";
    for (const char character : executable) {
        if (character == '\'') {
            quoted += "'\\''";
        } else {
            quoted += character;
        }
    }
    return quoted + "' " + std::string(flag);
}

State state(const std::string& executable, const std::filesystem::path& settings) {
    const json hooks = objectAt(OutsideFile::objectOrEmpty(settings), "hooks");
    const auto found = hooks.find(event);
    if (found == hooks.end() || !found->is_array()) return State::off;
    bool ours = false;
    for (const auto& group : *found) {
        if (!group.is_object()) continue;
        const auto entries = group.find("hooks");
        if (entries == group.end() || !entries->is_array()) continue;
        for (const auto& entry : *entries) {
            const auto program = programOfEntry(entry);
            if (program == executable) return State::on;
            ours = ours || program.has_value();
        }
    }
    return ours ? State::elsewhere : State::off;
}

bool set(const std::optional<std::string>& executable, const std::filesystem::path& settings) {
    const auto edited = Integration::editJSON(
        settings, [&executable](json& root) { return change(root, executable); }, copyURL(settings));
    if (!edited) return false;
    const State now = state(executable.value_or(""), settings);
    return executable ? now == State::on : now == State::off;
}

}  // namespace vorna::PermissionHook
