// Areas: the registration function of each area's commands, and the list `rureredo` is built from.
#pragma once

#include "Vorna_CLI/CommandTable.h"

#include <array>

namespace vorna::cli::Areas {

void registerStatus(CommandTable& table);
void registerRequests(CommandTable& table);
void registerSettings(CommandTable& table);
/// The queue guard's settings keys.
void registerQueue(CommandTable& table);
/// Power readings and the UPS meter.
void registerPower(CommandTable& table);
/// The monitor extras and the drives' health verdicts.
void registerDrives(CommandTable& table);
/// Stopping AI tasks, the developer folders' disk report and the simulators; the two tool-path keys.
void registerProcessActions(CommandTable& table);
/// The disk usage model: volumes, the sample report and the kind of a path.
void registerDisk(CommandTable& table);
/// The simulator service's health, users and restart, and the reading of agents' simulator commands.
void registerSimulators(CommandTable& table);
/// The AI tools' quotas.
void registerQuota(CommandTable& table);
/// The alert rules and the setting of those enabled.
void registerAlerts(CommandTable& table);
/// The sound server's devices; the pactl path key.
void registerAudio(CommandTable& table);
/// The fans and their settings, through the privileged helper; the helper's socket key.
void registerFans(CommandTable& table);
/// The overload guard and its four keys.
void registerGuard(CommandTable& table);
/// Claude Code's hook modes and permission requests, the agent tools' link and the MCP server.
void registerIntegration(CommandTable& table);
/// Lending this machine: the lending rule, the guest jobs, remote-run refusals, the peers' state and the listening
/// ports.
void registerLending(CommandTable& table);
/// The engine service (`daemon`).
void registerService(CommandTable& table);
/// The network trail's records and its settings.
void registerTrail(CommandTable& table);
/// The installed apps, their leftovers and uninstalling them; the app roots key.
void registerApps(CommandTable& table);
/// The network guard's probes; the keys of where they go.
void registerNetGuard(CommandTable& table);

/// Folders moved to another disk: the moves, the candidates, the disks, moving out and back.
void registerRelocation(CommandTable& table);

/// The notch's activities and the checks of the user's pull requests; the code host's web prefix key.
void registerActivity(CommandTable& table);

/// Update checks of the installed apps, the App Store Connect key and the TestFlight build watches.
void registerUpdates(CommandTable& table);

/// Keeping the machine awake while a plan asks to, through logind's inhibitor lock.
void registerKeepAwake(CommandTable& table);

/// The notch's shelf of files and its actions, the recent screenshots and the widget's summary; their keys.
void registerShelf(CommandTable& table);

/// The clean-up's preview and run.
void registerCleanup(CommandTable& table);

/// The notch's notices from every source; the low disk key.
void registerNotices(CommandTable& table);

/// Every area, in the order `rureredo --help` and the manual page list them. A constant: nothing is built
/// before `main`, and a program that never builds the table does not carry the areas' commands.
inline constexpr std::array<CommandTable::Registration, 27> all = {
    registerStatus, registerRequests, registerSettings,       registerQueue,
    registerPower,  registerDrives,   registerProcessActions, registerDisk, registerSimulators, registerQuota,
    registerAlerts, registerAudio,    registerFans,           registerGuard,
    registerIntegration, registerLending, registerService, registerTrail, registerApps, registerRelocation, registerNetGuard,
    registerActivity, registerUpdates, registerKeepAwake, registerShelf, registerCleanup, registerNotices};

}  // namespace vorna::cli::Areas
