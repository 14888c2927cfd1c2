// McpTools: the tools of the MCP server "velmo-vorna", each one public operation of the engine.
#pragma once

#include "Vorna_CLI/mcp/McpServer.h"

#include "VornaCore/assessment/StopResult.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/cleanup/CleanupItem.h"
#include "VornaCore/disk/DiskProgress.h"
#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/store/VornaStore.h"
#include "VornaCore/uninstall/UninstallApp.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna::cli::McpTools {

/// Seconds between two progress notifications of a waiting "wait_for_capacity", for a call that asked for them.
inline constexpr double progressInterval = 10;

/// What the tools act on. Absent members are the live machine: the process table, the snapshot the
/// `status` command would show, the wall clock and the call's own pause; the fuzz target puts fakes in their
/// place.
struct Engine {
    std::filesystem::path store = VornaStore::directory();
    /// The machine's state for "status", "suggest_quit_apps" and each step of a wait.
    std::function<VornaSnapshot()> snapshot;
    /// Stops an AI task for "kill_ai_process", as the server's agent asks.
    std::function<StopResult(std::int32_t pid, bool force, bool includeChildren, const std::string& reason)> stop;
    /// The agent the server works for.
    std::function<std::optional<std::int32_t>()> agent;
    /// The process whose life keeps the server's queue tickets; 0: this one.
    std::int32_t holder = 0;
    Clock clock;
    /// The installed apps "suggest_uninstall" names an app among; empty: the host's listing (`HostApps`).
    std::function<std::vector<Uninstall::App>()> installedApps;
    /// The answer of "move_preview"; empty: `Relocation::previewJson()` of this machine.
    std::function<nlohmann::json()> movePreview;
    /// The pause between two steps of a wait; must throw `Mcp::Cancelled` once the call is cancelled or
    /// interrupted (`Call::pause(0)` does).
    std::function<void(Mcp::Call& call, double seconds)> pause;
    /// The scan "disk_usage" answers: the folder `path` (absent: the volume that holds home) within `deadline`
    /// seconds, stopped when `progress` is cancelled; empty: `DiskUsage::scan` of this machine with the store's
    /// consent.
    std::function<DiskUsage::Report(const std::optional<std::string>& path, double deadline,
                                    DiskUsage::Progress& progress)>
        diskScan;
    /// The items "cleanup_preview" answers; empty: `Cleanup::preview` of this machine with the store's consent
    /// to the user folders and 60 s per folder measured.
    std::function<std::vector<Cleanup::Item>()> cleanupPreview;
};

/// The tool table, in the order `tools/list` shows it.
std::vector<Mcp::Tool> all(Engine engine = {});

/// What the server leaves behind when its input ends: its waiting queue tickets are finished (running ones
/// stay with their lease).
void atEnd(const Engine& engine = {});

}  // namespace vorna::cli::McpTools
