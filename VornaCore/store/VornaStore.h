// VornaStore: where the engine's shared store folder is, its layout, and its JSON save and load.
#pragma once

#include "VornaCore/base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::VornaStore {

// ---- Layout: entries of the store folder that more than one component names ----

inline constexpr std::string_view statusFile = "status.json";
inline constexpr std::string_view historyFile = "history.json";
inline constexpr std::string_view lineageFile = "lineage.json";
inline constexpr std::string_view actionsFile = "actions.jsonl";
inline constexpr std::string_view hungFile = "hung-v2.json";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view traceFile = "trace.json";
/// Queue folders, each with a `pendingFolder` and a `doneFolder`.
inline constexpr std::string_view suggestionsQueue = "suggestions";
inline constexpr std::string_view cleanupsQueue = "cleanups";
inline constexpr std::string_view scansQueue = "scans";
inline constexpr std::string_view uninstallsQueue = "uninstalls";
inline constexpr std::string_view movesQueue = "moves";
inline constexpr std::string_view pendingFolder = "pending";
inline constexpr std::string_view doneFolder = "done";
inline constexpr std::string_view cleanupUserFoldersMarker = "cleanup-user-folders";
/// Kept inside the `suggestionsQueue` folder.
inline constexpr std::string_view remoteAnswersFile = "remote-answers.json";

/// The environment variable that names the store folder outright.
inline constexpr std::string_view directoryVariable = "RAZEDIRE_ZUDEV_ODI";
/// The store's folder name inside the user's data folder.
inline constexpr std::string_view folderName = "VelmoVorna";

// ---- Where the store is ----

/// Looks up one environment variable; absent when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

/// The store folder the environment names: RAZEDIRE_ZUDEV_ODI when set and not empty (untrimmed; a relative
/// path is taken against `currentDirectory`), else "VelmoVorna" in $XDG_DATA_HOME when that is an absolute
/// path, else in "<home>/.local/share" with $HOME, or `accountHome` when HOME is unset or empty.
std::filesystem::path resolveDirectory(const Environment& environment,
                                       const std::filesystem::path& currentDirectory,
                                       const std::filesystem::path& accountHome);

/// The store folder of this process: resolved from the process environment on first use (safe under
/// concurrent first use) and never changed afterwards. It does not create the folder.
const std::filesystem::path& directory();

/// Creates the store folder (and missing parents) when absent. A folder created here gets mode 0700; the mode
/// of one that exists already is left as it is.
Status ensureDirectory(const std::filesystem::path& store = directory());

// ---- Record ids ----

/// A new random (version 4) UUID in its standard 36-character text form with upper-case hexadecimal digits,
/// as the queued records take for their id.
std::string newId();

// ---- JSON files ----

/// Saves `value` at `file` in the store form (sorted keys, compact, "/" as "\/", see `Json::write`) through
/// `writeFile`. A value holding a non-finite number is refused and the file keeps its old content. Callers
/// that may not lose data check the status.
Status writeJSON(const nlohmann::json& value, const std::filesystem::path& file);

/// Replaces `file` with `bytes` in one step, creating missing folders with mode 0700: whichever writer comes
/// first, the store holds command lines, which may carry secrets, and stays private to its user. Folders that
/// exist keep their mode.
Status writeFile(const std::filesystem::path& file, std::string_view bytes);

/// Creates the missing folders of `folder` with mode 0700, as `writeFile` does.
Status createFolders(const std::filesystem::path& folder);

/// The JSON value held by `file`; absent when the file is missing, unreadable or not exactly one JSON value.
std::optional<nlohmann::json> readJSON(const std::filesystem::path& file);

}  // namespace vorna::VornaStore
