// NetTrailAttribution: the AI-agent session a process belongs to, found in its chain of parents and remembered.
#pragma once

#include "VornaCore/nettrail/NetTrailRecords.h"
#include "VornaCore/process/ProcessReading.h"
#include "VornaCore/store/VornaConfig.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorna {

class ProcessTable;

/// Walks a process's parents up to the outermost agent (a process named in `commands`, or a script launcher
/// whose arguments hold a marker) and gives that agent's session. Answers are remembered per process instance
/// ("pid:start"), so many connections of one process cost one walk; an answer from an incomplete chain (an
/// unreadable parent or launcher) without a session is not remembered.
///
/// Any thread may ask. One lock guards the memory and the counters; it is never held while a callback runs,
/// so the callbacks may be slow. Two threads asking about one process at once may both walk; their answers
/// are equal.
class NetTrailAttribution {
public:
    /// The basic reading of a process (pid, ppid, name and startTime are used); none when gone or unreadable.
    using Basic = std::function<std::optional<ProcessReading>(std::int32_t pid)>;
    /// A process's argument text, or the folder of an agent process's session; none when it has none.
    using Text = std::function<std::optional<std::string>(std::int32_t pid)>;

    /// A chain holds the asked process and at most 39 ancestors.
    static constexpr std::size_t longestChain = 40;
    /// More remembered answers than this empty the memory.
    static constexpr std::size_t cacheLimit = 20'000;
    /// The kernel keeps at most this many bytes of a process name.
    static constexpr std::size_t commandNameBytes = 15;

    NetTrailAttribution(const VornaConfig& config, Basic basic, Text arguments, Text folder);

    /// Attribution over this machine's processes through `table`, which must outlive it: `basic` is the table's
    /// basic reading (the kernel's name, and a start time that stays the same between readings); `arguments` its
    /// command line of the caller's own processes, none when empty (another user's process, an unreadable
    /// command line); `folder` the working folder of the caller's own processes, none for others and for a
    /// deleted one.
    static NetTrailAttribution live(const ProcessTable& table, const VornaConfig& config);

    /// The session of `pid`, or none. With `count` the question is counted in `asked`, and in `unknownChain`
    /// when the process cannot be read; pids of 0 and below are neither counted nor read.
    std::optional<NetTrailSession> session(std::int32_t pid, bool count);

    /// The agent named by a launcher's argument text through the fixed table of agent packages; none when
    /// no row matches.
    static std::optional<std::string> agentName(std::string_view arguments);

    std::int64_t asked() const;
    std::int64_t unknownChain() const;

private:
    enum class Role { agent, other, undecided };

    /// The full command a process name stands for: itself, or a long command the kernel cut to 15 bytes.
    std::optional<std::string> commandOf(const std::string& name) const;
    Role roleOf(const ProcessReading& reading) const;
    std::optional<std::string> folderOf(const ProcessReading& agent);

    Basic basic_;
    Text arguments_;
    Text folder_;
    std::set<std::string> commands_;
    std::map<std::string, std::string> cutCommands_;
    std::vector<std::string> markers_;

    mutable std::mutex lock_;
    std::unordered_map<std::string, std::optional<NetTrailSession>> cache_;
    std::unordered_map<std::string, std::optional<std::string>> folders_;
    std::int64_t asked_ = 0;
    std::int64_t unknownChain_ = 0;
};

}  // namespace vorna
