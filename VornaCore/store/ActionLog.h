// ActionLog: the append-only "actions.jsonl" of the steps the engine took, one JSON action per line.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/store/VornaStore.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna::VornaStore {

/// One step the engine took on the machine.
struct Action {
    Date date;
    /// "vorna" when the engine acted on its own, "owner" or "ai" when asked.
    std::string actor;
    /// "stop_ai_process", "simulators_restarted", "cleanup", "moved", "uninstall", ...
    std::string kind;
    /// The process acted on; 0 when none.
    std::int32_t pid = 0;
    /// What was acted on: a process, a service, a simulator, a folder, an app.
    std::string name;
    std::string detail;

    /// "<seconds since 1970 with a fraction>-<pid>-<kind>-<name>": equal for actions that only differ in
    /// actor or detail.
    std::string id() const;

    /// All six keys, the date as ISO 8601 text.
    nlohmann::json toJson() const;
    /// Absent unless all six keys are there with their types; other keys are ignored.
    static std::optional<Action> fromJson(const nlohmann::json& value);

    bool operator==(const Action&) const = default;
};

/// The write(2) the log appends with; tests pass one that fails part-way.
using WriteCall = std::function<ssize_t(int fd, const void* bytes, std::size_t count)>;

/// Appends the action as one line in one write call, so concurrent writers never mix within a line. Creates
/// the store folder when missing. Nothing is reported: an action that cannot be written is lost. When the
/// write comes out short, the fragment gets a line feed so that the next line starts clean.
void log(const Action& action, const std::filesystem::path& store = directory());
void log(const Action& action, const std::filesystem::path& store, const WriteCall& write);

/// Random access to the log's bytes, so readers can be given a log that counts what is read.
class LogReader {
public:
    virtual ~LogReader() = default;
    /// The log's length in bytes; absent when unknown.
    virtual std::optional<std::uint64_t> size() = 0;
    /// Up to `count` bytes from `offset` (fewer only at the end); absent when reading fails.
    virtual std::optional<std::string> read(std::uint64_t offset, std::size_t count) = 0;
};

/// The store's "actions.jsonl"; absent when it cannot be opened.
std::unique_ptr<LogReader> openLog(const std::filesystem::path& store = directory());

/// The actions within the last `bytes` bytes of the log, newest first. Only those bytes are read; a line cut
/// by the start of the range, and every line that does not decode, is left out. Empty when there is no log.
std::vector<Action> tailActions(std::uint64_t bytes, const std::filesystem::path& store = directory());
std::vector<Action> tailActions(std::uint64_t bytes, LogReader& log);

/// The actions of the last `lines` lines of the log, newest first; lines that do not decode are left out, so
/// fewer may come back. The log is read from its end only as far as those lines reach.
std::vector<Action> recentActions(std::size_t lines, const std::filesystem::path& store = directory());
std::vector<Action> recentActions(std::size_t lines, LogReader& log);

}  // namespace vorna::VornaStore
