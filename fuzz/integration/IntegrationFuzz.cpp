// Fuzz target: what the agent tools hand the integration: a permission-request hook document, Claude Code's
// settings file as its hooks are read, refreshed, set, connected and disconnected, with its numbers as written,
// and an ask file as it is read back.
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/integration/Integration.h"
#include "VornaCore/integration/OutsideFile.h"
#include "VornaCore/integration/OutsideJson.h"
#include "VornaCore/integration/PermissionAsk.h"
#include "VornaCore/integration/PermissionAsks.h"
#include "VornaCore/integration/PermissionHook.h"
#include "fuzz/support/Scratch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace vorna;

const Date askedAt = Date::fromSince1970(1768464000);
const std::string program = "/opt/Velmo Day/bin/rure'redo";

std::optional<std::int64_t> transcriptSize(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return static_cast<std::int64_t>(path.size());
}

/// A hook document becomes an ask that is written and read back whole.
void ask(std::string_view text) {
    const auto made = PermissionAsks::parse(text, askedAt, transcriptSize);
    if (!made) return;
    const auto bytes = Json::write(made->toJson(), {.escapeSlashes = false});
    if (!bytes) std::abort();
    const auto value = Json::parse(*bytes);
    if (!value || PermissionAsk::fromJson(*value) != made) std::abort();
    static_cast<void>(PermissionAsks::isOpen(*made, askedAt, transcriptSize));
}

/// The user's Claude Code settings, in a home whose command-line link is there, so a refresh may rewrite them.
const Integration::Places& places() {
    static const Integration::Places made = [] {
        Integration::Places home{.home = fuzz::scratch() / "home", .configHome = fuzz::scratch() / "config"};
        std::filesystem::create_directories(home.linkPath().parent_path());
        std::filesystem::create_directories(home.claudeSettings().parent_path());
        fuzz::put(home.linkPath(), "");
        return home;
    }();
    return made;
}

/// The object with what a connect and a disconnect may leave different without losing anything: a table
/// event's empty list, and an empty "hooks".
nlohmann::json withoutEmptyHooks(nlohmann::json object) {
    const auto hooks = object.find("hooks");
    if (hooks == object.end() || !hooks->is_object()) return object;
    for (const auto& row : Integration::hookTable) {
        const auto event = hooks->find(row.event);
        if (event != hooks->end() && event->is_array() && event->empty()) hooks->erase(event);
    }
    if (hooks->empty()) object.erase(hooks);
    return object;
}

/// Whether the settings' hooks can take a group under `event`: no "hooks" or an object, whose `event` is
/// missing or a list.
bool takesGroups(const nlohmann::json& object, std::string_view event) {
    const auto hooks = object.find("hooks");
    if (hooks == object.end()) return true;
    if (!hooks->is_object()) return false;
    const auto groups = hooks->find(event);
    return groups == hooks->end() || groups->is_array();
}

void settings(std::string_view text) {
    const auto file = places().claudeSettings();
    fuzz::put(file, text);
    static_cast<void>(PermissionHook::state(program, file));
    Integration::refreshHooks(places());
    const auto object = OutsideFile::object(text);
    // Numbers come back as they were written: the same values when read again, and the same text when written.
    if (const auto kept = OutsideJson::read(text); kept && object) {
        const auto written = OutsideJson::write(*kept);
        if (written) {
            const auto again = OutsideJson::read(*written);
            if (Json::parse(*written) != object || !again || OutsideJson::write(*again).valueOr("") != *written) {
                std::abort();
            }
        }
    }
    const bool writable = object && Json::write(*object);
    // Settings that hold an object that can be written back must show the hook set, and then taken out, unless
    // their hooks cannot hold the group.
    for (const auto& executable : {std::optional(program), std::optional<std::string>()}) {
        fuzz::put(file, text);
        const bool takes = !executable || (object && takesGroups(*object, PermissionHook::event));
        if (!PermissionHook::set(executable, file) && writable && takes) std::abort();
    }
    // A connect and a disconnect give back every entry of the user's, and the rest of the settings as they were.
    fuzz::put(file, text);
    const auto connected = Integration::connect(program, places());
    if (!writable || Integration::leftUnchanged(connected.back())) return;
    if (!Integration::status(places()).claudeCodeHooks) std::abort();
    const auto disconnected = Integration::disconnect(places());
    const auto after = Json::parse(Files::read(file).value_or(""));
    if (disconnected.empty() || Integration::leftUnchanged(disconnected.back()) || !after ||
        withoutEmptyHooks(*after) != withoutEmptyHooks(*object)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ask(text);
    if (const auto object = OutsideFile::object(text)) {
        static_cast<void>(PermissionAsk::fromJson(*object));
        const auto hooks = object->contains("hooks") ? (*object)["hooks"] : nlohmann::json::object();
        static_cast<void>(Integration::addHooks(hooks, "'/x/rureredo' hook"));
    }
    settings(text);
    return 0;
}
