// ModuleApp: the descriptors of the family's module apps and which host preferences concern each.
#pragma once

#include "VornaCore/base/Defaults.h"
#include "VornaCore/module/SelfUpdate.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// One module app of the family: Velmo Day, Notch, Dock or Bar. The built-in descriptors take the maker's web
/// host (a setting) for their manifest and page addresses.
struct ModuleApp {
    /// "day", "notch", "dock" or "bar"; also the module's identity.
    std::string id;
    SelfUpdate::Product product;
    /// The module's product page on the maker's web site.
    std::string page;

    const std::string& name() const { return product.name; }
    const std::string& bundleID() const { return product.bundleID; }
    /// The key of the host's preference domain that says this module is connected to the host.
    std::string connectedKey() const { return "moduleConnected." + id; }

    bool operator==(const ModuleApp&) const = default;

    static ModuleApp day(std::string_view host = SelfUpdate::defaultMakerHost);
    static ModuleApp notch(std::string_view host = SelfUpdate::defaultMakerHost);
    static ModuleApp dock(std::string_view host = SelfUpdate::defaultMakerHost);
    static ModuleApp bar(std::string_view host = SelfUpdate::defaultMakerHost);
    /// bar, dock, notch, day, in this order.
    static std::vector<ModuleApp> all(std::string_view host = SelfUpdate::defaultMakerHost);
    /// The ids of modules not released yet: none.
    static const std::set<std::string>& unreleased();

    /// Whether the host preference `key` belongs to `module` and is copied into its own settings at its first
    /// launch: for bar the "menuBar…" keys and the "NSStatusItem…" keys that mark a hidden or always-hidden
    /// icon, for dock the "tools…" keys, for the others none. Exact, case-sensitive comparisons.
    static bool importedKey(std::string_view key, const ModuleApp& module);

    /// Whether the module's feature was switched on in the host's preferences: for bar the Boolean
    /// "menuBarSections", for dock any "tools…" key holding true, for the others never.
    static bool wasOn(const ModuleApp& module, const std::map<std::string, Defaults::Value>& hostPreferences);
};

}  // namespace vorna

template <>
struct std::hash<vorna::ModuleApp> {
    std::size_t operator()(const vorna::ModuleApp& module) const noexcept;
};
