// AIProcessControl: the one way an AI agent, or the owner, ends an AI task on the machine.
#pragma once

#include "VornaCore/assessment/StopResult.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/store/VornaConfig.h"
#include "VornaCore/store/VornaStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vorna::AIProcessControl {

/// Stops the AI task `pid` (and with `includeChildren` first the descendants the same rule allows) with
/// SIGTERM, then SIGCONT so that a stopped one acts on it, or SIGKILL with `force`, and waits up to 3 s (1 s
/// with `force`) for them to exit. Refuses
/// everything that is not a task of an AI agent, and a task of another live agent when `byAgent` (the asking
/// agent; absent: the owner asks) is given. Every signal is sent only to the process instance the table read
/// (its start ticks are checked on a pinned pidfd) and logged as "stop_ai_process" in `store`. Blocks for the
/// table read (2 s deadline) and the wait. `beforeSignals` runs after the targets are chosen and before the
/// first signal: tests end a process there.
StopResult stop(std::int32_t pid, bool force, bool includeChildren, const std::string& reason,
                std::optional<std::int32_t> byAgent, const VornaConfig& config,
                const std::filesystem::path& store = VornaStore::directory(),
                ProcessTable& table = ProcessTable::shared(), const std::function<void()>& beforeSignals = {});

}  // namespace vorna::AIProcessControl
