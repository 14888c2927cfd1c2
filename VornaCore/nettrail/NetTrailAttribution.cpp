// NetTrailAttribution: the walk up the parents, classing each process, choosing the outermost agent, memory.
#include "VornaCore/nettrail/NetTrailAttribution.h"

#include "VornaCore/process/ProcessTable.h"

#include <array>
#include <unordered_set>
#include <utility>

namespace vorna {
namespace {

// Finds the agent session behind a process by reading it, climbing its parents into a chain, and
// giving every link a role from its name or, for script launchers, its arguments. The agent
// furthest up supplies the session's pid, start time, folder and name. Answers and folders are
// kept under a key made of pid and start time. The lock is taken in short stretches around the
// memory and counters, and released before a callback runs.
constexpr std::array<std::string_view, 6> launcherNames{"node", "bun", "deno", "python", "python3", "Python"};

// Rows are tried in order and the first marker found anywhere in the argument text decides the
// agent.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> agentPackages{{
    {"claude-code", "claude"},
    {"@openai/codex", "codex"},
    {"gemini-cli", "gemini"},
    {"@github/copilot", "copilot"},
    {"aider", "aider"},
}};

bool isLauncher(std::string_view name) {
    // The prefix covers versioned interpreters such as python3.12; the names in the list must
    // match exactly, case included.
    if (name.starts_with("python")) return true;
    for (const auto launcher : launcherNames) {
        if (launcher == name) return true;
    }
    return false;
}

}  // namespace

NetTrailAttribution::NetTrailAttribution(const VornaConfig& config, Basic basic, Text arguments, Text folder)
    : basic_(std::move(basic)),
      arguments_(std::move(arguments)),
      folder_(std::move(folder)),
      commands_(config.agentCommands.begin(), config.agentCommands.end()),
      markers_(config.agentArgumentMarkers) {
    for (const std::string& command : commands_) {
        // Emplace keeps the first entry, so of two long commands sharing their first 15 bytes, the
        // one sorted first in the set is the one reported.
        if (command.size() > commandNameBytes) cutCommands_.emplace(command.substr(0, commandNameBytes), command);
    }
}

std::optional<std::string> NetTrailAttribution::agentName(std::string_view arguments) {
    for (const auto& [marker, agent] : agentPackages) {
        if (arguments.find(marker) != std::string_view::npos) return std::string(agent);
    }
    return std::nullopt;
}

std::optional<std::string> NetTrailAttribution::commandOf(const std::string& name) const {
    if (commands_.count(name) != 0) return name;
    if (const auto cut = cutCommands_.find(name); cut != cutCommands_.end()) return cut->second;
    return std::nullopt;
}

NetTrailAttribution::Role NetTrailAttribution::roleOf(const ProcessReading& reading) const {
    if (commandOf(reading.name)) return Role::agent;
    if (!isLauncher(reading.name)) return Role::other;
    const auto arguments = arguments_(reading.pid);
    // Unreadable arguments leave the question open. The session walk then treats the chain as
    // incomplete, so that a missing session is not remembered as final.
    if (!arguments) return Role::undecided;
    for (const std::string& marker : markers_) {
        if (arguments->find(marker) != std::string::npos) return Role::agent;
    }
    return Role::other;
}

std::optional<std::string> NetTrailAttribution::folderOf(const ProcessReading& agent) {
    const std::string key = ProcessTable::key(agent);
    {
        const std::lock_guard guard(lock_);
        // A remembered missing folder is returned as well, without asking the callback again.
        if (const auto found = folders_.find(key); found != folders_.end()) return found->second;
    }
    auto folder = folder_(agent.pid);
    const std::lock_guard guard(lock_);
    folders_.insert_or_assign(key, folder);
    return folder;
}

std::optional<NetTrailSession> NetTrailAttribution::session(std::int32_t pid, bool count) {
    if (pid <= 0) return std::nullopt;
    if (count) {
        const std::lock_guard guard(lock_);
        ++asked_;
    }
    // The process is read even when its answer is remembered, because the start time is part of
    // the key: a reused pid gets a new key and not the old process's session.
    const auto asked = basic_(pid);
    if (!asked) {
        if (count) {
            const std::lock_guard guard(lock_);
            ++unknownChain_;
        }
        return std::nullopt;
    }
    const std::string key = ProcessTable::key(pid, asked->startTime);
    {
        const std::lock_guard guard(lock_);
        if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
    }

    std::vector<ProcessReading> chain{*asked};
    std::unordered_set<std::int32_t> visited{pid};
    bool complete = true;
    std::int32_t next = asked->ppid;
    // Reaching pid 1 or 0, the length limit or a pid already seen ends the walk with the chain
    // still complete; an unreadable parent does not. The visited set stops a loop, which parent
    // links read at different moments could form.
    while (next >= 2 && chain.size() < longestChain && visited.count(next) == 0) {
        auto parent = basic_(next);
        if (!parent) {
            complete = false;
            break;
        }
        visited.insert(next);
        next = parent->ppid;
        chain.push_back(std::move(*parent));
    }

    const ProcessReading* outermost = nullptr;
    // The chain runs from the asked process upwards and later agents overwrite earlier ones, so an
    // agent started from another agent's shell counts towards the upper one.
    for (const ProcessReading& reading : chain) {
        const Role role = roleOf(reading);
        if (role == Role::undecided) complete = false;
        if (role == Role::agent) outermost = &reading;
    }

    std::optional<NetTrailSession> answer;
    if (outermost) {
        NetTrailSession found;
        found.folder = folderOf(*outermost);
        if (auto command = commandOf(outermost->name)) {
            found.agent = std::move(*command);
        } else {
            // This agent was recognised by a marker in its arguments, so they are read again to
            // name it. If they are gone by now or match no package, the process name, such as
            // "node", stands in.
            found.agent = agentName(arguments_(outermost->pid).value_or(std::string())).value_or(outermost->name);
        }
        found.pid = outermost->pid;
        found.started = outermost->startTime;
        answer = std::move(found);
    }
    if (complete || answer) {
        const std::lock_guard guard(lock_);
        cache_.insert_or_assign(key, answer);
        // At 20,001 entries everything goes, the new answer included; the caller still gets its
        // own copy.
        if (cache_.size() > cacheLimit) cache_.clear();
    }
    return answer;
}

std::int64_t NetTrailAttribution::asked() const {
    const std::lock_guard guard(lock_);
    return asked_;
}

std::int64_t NetTrailAttribution::unknownChain() const {
    const std::lock_guard guard(lock_);
    return unknownChain_;
}

}  // namespace vorna
