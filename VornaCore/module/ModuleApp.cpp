// ModuleApp: the four built-in descriptors and the import and switched-on rules for host preferences.
#include "VornaCore/module/ModuleApp.h"

#include "VornaCore/base/Geometry.h"

#include <algorithm>
#include <functional>
#include <variant>

namespace vorna {

namespace {

// Both addresses are built from the id: "dock" gives the folder "/apps/dock/", which is the page's
// path, and "/apps/dock/version.json" for the manifest. An id changed here therefore moves both,
// and also changes which preference rules below apply.
ModuleApp describe(std::string_view host, std::string id, std::string name, std::string bundleID) {
    const std::string folder = "/apps/" + id + "/";
    return ModuleApp{id,
                     SelfUpdate::Product{std::move(name), std::move(bundleID),
                                         SelfUpdate::makerAddress(host, folder + "version.json"), std::nullopt},
                     SelfUpdate::makerAddress(host, folder)};
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

ModuleApp ModuleApp::day(std::string_view host) { return describe(host, "day", "Velmo Day", "com.okrat.VelmoDay"); }

ModuleApp ModuleApp::notch(std::string_view host) {
    return describe(host, "notch", "Velmo Notch", "com.okrat.VelmoNotch");
}

ModuleApp ModuleApp::dock(std::string_view host) { return describe(host, "dock", "Velmo Dock", "com.okrat.VelmoDock"); }

ModuleApp ModuleApp::bar(std::string_view host) { return describe(host, "bar", "Velmo Bar", "com.okrat.VelmoBar"); }

std::vector<ModuleApp> ModuleApp::all(std::string_view host) { return {bar(host), dock(host), notch(host), day(host)}; }

const std::set<std::string>& ModuleApp::unreleased() {
    // A function-local static lives until the program ends, so the returned reference stays valid
    // for callers that keep it.
    static const std::set<std::string> none;
    return none;
}

bool ModuleApp::importedKey(std::string_view key, const ModuleApp& module) {
    if (module.id == "bar") {
        if (key.starts_with("menuBar")) return true;
        // The host marks its hidden and always-hidden menu-bar icons inside the status items' own keys.
        return key.starts_with("NSStatusItem") &&
               (contains(key, "VelmoVornaHidden") || contains(key, "VelmoVornaAlwaysHidden"));
    }
    if (module.id == "dock") return key.starts_with("tools");
    return false;
}

// Works on the host's preferences as a map already read, and an empty map gives false for every
// module.
bool ModuleApp::wasOn(const ModuleApp& module, const std::map<std::string, Defaults::Value>& hostPreferences) {
    if (module.id == "bar") {
        const auto found = hostPreferences.find("menuBarSections");
        if (found == hostPreferences.end()) return false;
        // get_if gives null when the preference holds another type, so a string "true" or a number
        // 1 does not count as switched on.
        const bool* on = std::get_if<bool>(&found->second);
        return on != nullptr && *on;
    }
    if (module.id == "dock") {
        // One "tools" key holding true is enough, even when others hold false; keys of that prefix
        // with non-Boolean values are passed over.
        return std::any_of(hostPreferences.begin(), hostPreferences.end(), [](const auto& entry) {
            const bool* on = std::get_if<bool>(&entry.second);
            return entry.first.starts_with("tools") && on != nullptr && *on;
        });
    }
    return false;
}

}  // namespace vorna

// Combines the same three fields that the defaulted equality compares, so equal descriptors hash
// alike. A field left out of the comparison must stay out of here too, or equal values could land
// in different buckets.
std::size_t std::hash<vorna::ModuleApp>::operator()(const vorna::ModuleApp& module) const noexcept {
    std::size_t seed = std::hash<std::string>{}(module.id);
    seed = vorna::hashCombine(seed, std::hash<vorna::SelfUpdate::Product>{}(module.product));
    return vorna::hashCombine(seed, std::hash<std::string>{}(module.page));
}
