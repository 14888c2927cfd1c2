// VornaConfig: which processes belong to AI agents and how to treat them, from "config.json" in the store.
#pragma once

#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// A plain value. "config.json" is outside input that nothing in the library writes; it holds one object whose
/// keys are the field names.
struct VornaConfig {
    /// Process names of agent command-line tools, matched exactly (case-sensitive).
    std::vector<std::string> agentCommands;
    /// Texts that, anywhere in an interpreter process's arguments (case-sensitive), make it an agent tool.
    std::vector<std::string> agentArgumentMarkers;
    /// Names of AI desktop apps, compared without letter case with the name of a process's app.
    std::vector<std::string> aiApps;
    /// Bundle identifiers of apps never offered as quit candidates.
    std::vector<std::string> neverSuggest;
    /// Folders holding the owner's code projects; when present the clean-up uses them instead of its own.
    std::optional<std::vector<std::string>> projectRoots;

    /// The built-in configuration, built once.
    static const VornaConfig& builtIn();

    /// The configuration to use now: "config.json" in `store`, read anew on every call. A file that is
    /// missing, unreadable, not JSON or not a whole configuration gives the whole built-in configuration:
    /// nothing is merged with it, so a file's empty list switches its rule off.
    static VornaConfig load(const std::filesystem::path& store = VornaStore::directory());

    /// The object with the four lists and "projectRoots" when present.
    nlohmann::json toJson() const;
    /// The configuration in `json`; absent unless the four lists are there, each an array of strings, and
    /// "projectRoots" is missing, null or such an array. Other keys are ignored.
    static std::optional<VornaConfig> fromJson(const nlohmann::json& json);

    bool operator==(const VornaConfig&) const = default;
};

}  // namespace vorna
