// Fuzz target: what the agent tools hand the integration: a permission-request hook document, Claude Code's
// settings file as its hooks are read, refreshed and set, and an ask file as it is read back.
#include "VornaCore/base/Json.h"
#include "VornaCore/integration/Integration.h"
#include "VornaCore/integration/OutsideFile.h"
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

void settings(std::string_view text) {
    const auto file = places().claudeSettings();
    fuzz::put(file, text);
    static_cast<void>(PermissionHook::state(program, file));
    Integration::refreshHooks(places());
    // Settings that hold an object that can be written back must show the hook set, and then taken out.
    const auto object = OutsideFile::object(text);
    const bool writable = object && Json::write(*object);
    for (const auto& executable : {std::optional(program), std::optional<std::string>()}) {
        fuzz::put(file, text);
        if (!PermissionHook::set(executable, file) && writable) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ask(text);
    if (const auto object = OutsideFile::object(text)) {
        static_cast<void>(PermissionAsk::fromJson(*object));
        static_cast<void>(Integration::addHooks(OutsideFile::objectAt(*object, "hooks"), "'/x/rureredo' hook"));
    }
    settings(text);
    return 0;
}
