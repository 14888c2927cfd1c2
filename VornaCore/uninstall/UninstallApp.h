// Uninstall::App: one installed app bundle as the uninstaller and its callers see it, and its JSON form.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorna::Uninstall {

/// Identified by `path`; equality takes every field.
struct App {
    std::string name;                     ///< the bundle's folder name with every ".app" removed
    std::string path;                     ///< the bundle's path as it was found, not resolved
    std::optional<std::string> bundleID;  ///< the bundle identifier when the bundle names one
    std::optional<std::string> version;   ///< the short version text when the bundle names one
    std::optional<std::int64_t> bytes;    ///< measured size; absent when not measured or the measuring failed
    std::optional<Date> lastUsed;         ///< when the app was last used, when known
    bool running = false;                 ///< a process of the current user runs from inside the bundle

    const std::string& id() const { return path; }

    /// The store form: one key per field, the optional ones left out when absent, "lastUsed" as ISO 8601 text.
    nlohmann::json toJson() const;
    /// Absent when "name", "path" or "running" is missing or any value has the wrong type; the optional keys
    /// may be missing or null, other keys are ignored.
    static std::optional<App> fromJson(const nlohmann::json& json);

    bool operator==(const App&) const = default;
};

}  // namespace vorna::Uninstall
