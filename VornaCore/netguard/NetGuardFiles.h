// NetGuardFiles: the network guard's folder and files: the fresh status and the history for readers, the
// command mailbox, and reading and writing the files the way their one writer, the runner, does.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/netguard/NetGuard.h"
#include "VornaCore/netguard/NetGuardCommand.h"
#include "VornaCore/netguard/NetGuardRecords.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::NetGuardFiles {

inline constexpr std::string_view configName = "netguard.json";
inline constexpr std::string_view statusName = "netguard-status.json";
inline constexpr std::string_view historyName = "netguard-history.json";
inline constexpr std::string_view usageName = "netguard-usage.json";
inline constexpr std::string_view commandName = "netguard-command.json";
/// The command file's name while the runner reads it.
inline constexpr std::string_view takenName = "netguard-command.json.taken";
/// The configuration change waiting for the guard's host, and its name while the host reads it.
inline constexpr std::string_view changeName = "netguard-change.json";
inline constexpr std::string_view changeTakenName = "netguard-change.json.taken";
/// A status older (or newer) than this many seconds is no status.
inline constexpr double staleAfter = 60;

/// Files above these sizes count as unreadable, so a stray huge file costs neither time nor memory.
inline constexpr std::size_t recordsLimit = 16 * 1024 * 1024;  ///< history and usage
inline constexpr std::size_t stateLimit = 1024 * 1024;         ///< status and configuration
inline constexpr std::size_t commandLimit = 64 * 1024;

/// The guard's folder, "netguard" in the store folder: the engine service, the command line and every reader
/// pass the same one.
std::filesystem::path directory(const std::filesystem::path& store = VornaStore::directory());

/// The status of an enabled guard written less than `staleAfter` from `now`; none otherwise, and when the
/// file cannot be read or decoded.
std::optional<NetGuardStatus> status(const std::filesystem::path& directory, Date now);

/// The stored history, oldest first; empty when it cannot be read or any entry does not decode.
std::vector<NetGuardHistoryEntry> history(const std::filesystem::path& directory);

/// Why a command cannot reach the runner now: a folder under the command file's name or its taken name (the
/// text names it); none when nothing stands in the way.
std::optional<std::string> commandBlocked(const std::filesystem::path& directory);
/// The same for the configuration change's mailbox.
std::optional<std::string> changeBlocked(const std::filesystem::path& directory);

/// Leaves a command for the runner, replacing one not yet taken; true when it was written. The folder must
/// exist: a sender never makes the guard's folder. False while `commandBlocked`, as the runner could never
/// take it.
bool send(const NetGuardCommand& command, const std::filesystem::path& directory);

/// Takes the command file once (the runner alone calls this): moved to `takenName`, read and removed, so a
/// command is read by one taker and a bad file never blocks the next. Only a regular file owned by this
/// process's user or by root is read, without following a link: anyone else who can write the folder is
/// not the guard's owner. Gives none for a missing, foreign, undecodable or stale (`freshFor`) command.
std::optional<NetGuardCommand> take(const std::filesystem::path& directory, Date now);

/// Leaves a configuration change for the guard's host: an object of any keys of "netguard.json" in its form,
/// and "retry": true to end a refusal. A change not yet taken is kept, with the new keys over its own, so two
/// changes in a row both arrive. Makes the guard's folder (private) when missing, as the first change of a
/// fresh machine has none. True when it was written; false while `changeBlocked`.
bool sendChange(const nlohmann::json& change, const std::filesystem::path& directory);

/// Takes the waiting change once, with the checks of `take` and no freshness limit: a change waits until the
/// host runs. None for a missing, foreign or unreadable file, or one that is not a JSON object.
std::optional<nlohmann::json> takeChange(const std::filesystem::path& directory);

/// The configuration after `change` over `current`, and whether it asks for a retry; none when a key of the
/// change has the wrong type or a number outside its range (`NetGuardConfig::fits`), so that nothing of it
/// applies.
struct Change {
    NetGuardConfig config;
    bool retry = false;
};
std::optional<Change> applied(const nlohmann::json& change, const NetGuardConfig& current);

/// The configuration in "netguard.json", decoded from the defaults; none when missing or undecodable.
std::optional<NetGuardConfig> config(const std::filesystem::path& directory);

/// "netguard.json" as the runner finds it at its start.
struct StoredConfig {
    std::optional<NetGuardConfig> config;  ///< none when the file is missing or damaged
    bool damaged = false;                  ///< the file is there but unreadable, too large or undecodable
};
StoredConfig storedConfig(const std::filesystem::path& directory);

/// The name a damaged configuration is kept under: "netguard.json.damaged-" and whole seconds since 1970.
inline constexpr std::string_view damagedPrefix = "netguard.json.damaged-";

/// Moves a damaged "netguard.json" aside under `damagedPrefix` and the time `now` (with "-1", "-2", … when that
/// name is taken), so that no later write replaces what a person may mend. The copy, or why it stayed.
Result<std::filesystem::path> keepDamagedConfig(const std::filesystem::path& directory, Date now);

/// The damaged configurations kept aside, oldest first.
std::vector<std::filesystem::path> damagedConfigs(const std::filesystem::path& directory);

/// The usage records by link id; empty when the file is missing or anything in it does not decode.
std::map<std::string, NetGuardUsage> usage(const std::filesystem::path& directory);

/// Writes `value` as the file `name` of the guard's folder: the folder made private (0700) when missing, the
/// file replaced atomically with mode 0600. Every failure is ignored: the writer's state stays in memory and
/// its next write tries again.
void write(const std::filesystem::path& directory, std::string_view name, const nlohmann::json& value);

/// Removes the file `name` of the guard's folder; a missing file and every failure are ignored.
void remove(const std::filesystem::path& directory, std::string_view name);

}  // namespace vorna::NetGuardFiles
