// PermissionHook: reading and changing the "PermissionRequest" groups of Claude Code's settings.
#include "VornaCore/integration/PermissionHook.h"

#include "VornaCore/integration/Integration.h"
#include "VornaCore/integration/OutsideFile.h"

#include <nlohmann/json.hpp>

namespace vorna::PermissionHook {

namespace {

using nlohmann::json;

using OutsideFile::objectAt;
using OutsideFile::objectsAt;

bool isOurs(const json& group) {
    const std::string suffix = " " + std::string(flag);
    for (const auto& entry : objectsAt(group, "hooks")) {
        if (OutsideFile::stringAt(entry, "command").ends_with(suffix)) return true;
    }
    return false;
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
    const auto groups = objectsAt(objectAt(OutsideFile::objectOrEmpty(settings), "hooks"), event);
    const std::string wanted = command(executable);
    bool ours = false;
    for (const auto& group : groups) {
        if (!isOurs(group)) continue;
        ours = true;
        for (const auto& entry : objectsAt(group, "hooks")) {
            if (OutsideFile::stringAt(entry, "command") == wanted) return State::on;
        }
    }
    return ours ? State::elsewhere : State::off;
}

bool set(const std::optional<std::string>& executable, const std::filesystem::path& settings) {
    const auto found = OutsideFile::find(settings);
    if (found.exists) {
        if (!found.bytes || !OutsideFile::object(*found.bytes)) return false;
        OutsideFile::keepCopy(copyURL(settings), *found.bytes, found.mode);
    }
    (void)Integration::editJSON(settings, [&executable](json& root) {
        json hooks = objectAt(root, "hooks");
        json groups = json::array();
        for (auto& group : objectsAt(hooks, event)) {
            if (!isOurs(group)) groups.push_back(std::move(group));
        }
        if (executable) {
            groups.push_back({{"hooks", json::array({{{"type", "command"},
                                                      {"command", command(*executable)},
                                                      {"timeout", 5}}})}});
        }
        if (groups.empty()) {
            hooks.erase(std::string(event));
        } else {
            hooks[std::string(event)] = std::move(groups);
        }
        if (hooks.empty()) {
            root.erase("hooks");
        } else {
            root["hooks"] = std::move(hooks);
        }
    });
    const State now = state(executable.value_or(""), settings);
    return executable ? now == State::on : now == State::off;
}

}  // namespace vorna::PermissionHook
