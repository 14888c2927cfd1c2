// NotchNotices: the notch's notices made from the engine's states: the input record, how a snapshot fills it,
// and the rules that turn it into a list ordered by urgency.
//
// Everything here is a pure computation over values: nothing is read, written or kept between calls, so any
// thread may call it. The caller fills `Inputs` from the readers of each source (a snapshot through `take`,
// the rest field by field), sets `language`, and calls `build` with the current time.
#pragma once

#include "VornaCore/appupdates/TestFlightWatches.h"
#include "VornaCore/assessment/LoadLevel.h"
#include "VornaCore/assessment/QuitSuggestion.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/drives/DeviceBattery.h"
#include "VornaCore/drives/DiskVerdict.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/lending/MacsBeacon.h"
#include "VornaCore/netguard/NetGuardRecords.h"
#include "VornaCore/netguard/VPNWatch.h"
#include "VornaCore/notch/NotchActivities.h"
#include "VornaCore/notch/NotchNotice.h"
#include "VornaCore/notch/PullRequestCheck.h"
#include "VornaCore/notch/ScreenBeacon.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/queue/QueueRecord.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/sampling/SensorReport.h"
#include "VornaCore/store/ActionLog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna {

struct VornaSnapshot;

namespace NotchNotices {

/// How long a badly ended queue job is reported, in seconds.
inline constexpr double failedFor = 900;
/// How long a dropped VPN session is reported.
inline constexpr double dropFor = 600;
/// How long a remote call or read of the agent tool "claude" is reported.
inline constexpr double remoteCallFor = 120;

/// Free space is compared in GiB of this many bytes.
inline constexpr std::int64_t gibibyte = 1073741824;
/// Below this much free space a low disk is critical.
inline constexpr std::int64_t criticalFreeBytes = 5 * gibibyte;
/// The default of `Inputs::lowDiskGB` and of the setting that fills it.
inline constexpr std::int64_t defaultLowDiskGB = 15;

/// Everything the rules read. Fields marked "snapshot" are those `take` fills; the caller fills the others.
struct Inputs {
    std::vector<QueueTicket> tickets;
    bool simulatorsDown = false;  ///< the simulator service does not answer
    std::vector<QueueRecord> history;
    std::optional<LoadLevel> level;          ///< snapshot
    std::vector<std::string> reasons;        ///< snapshot: the level's reasons in the chosen language
    std::vector<OverloadGuard::Paused> paused;
    bool slowing = false;  ///< the overload guard is slowing AI processes
    std::vector<QuitSuggestion> suggestions;
    std::optional<std::int64_t> freeBytes;  ///< snapshot: free bytes of the boot volume
    std::int64_t lowDiskGB = defaultLowDiskGB;  ///< free space in GiB below which the disk counts as low
    std::optional<PowerReading> ups;                  ///< snapshot
    std::optional<SensorReport::Battery> battery;     ///< snapshot: the machine's own battery
    std::vector<DeviceBattery> devices;               ///< snapshot
    std::vector<DiskVerdict> disks;                   ///< snapshot
    std::optional<double> cpuMaxCelsius;              ///< snapshot
    std::optional<std::string> thermalState;          ///< snapshot: "nominal" … "critical", or "unknown"
    std::vector<std::pair<std::string, std::string>> updates;  ///< (app name, version offered)
    std::optional<NetGuardStatus> netGuard;
    std::vector<std::string> tunnelsUp;  ///< names of the VPN tunnels up now
    std::vector<VPNDrop> drops;
    std::vector<ScreenBeacon::Stream> screens;
    std::vector<VornaStore::Action> journal;  ///< action log lines, oldest first
    std::vector<NotchActivity> activities;
    std::vector<TestFlightWatch> watches;
    std::vector<PullRequestCheck> checks;
    std::vector<MacsBeacon::Mac> macs;
    std::string language = "en";  ///< of the peers' reasons: "ru", "he", anything else English

    /// Fills the snapshot fields from `snapshot`; with none (null) nothing changes. The reasons are the
    /// assessment's list for `reasonLanguage` ("ru": Russian; "he": Hebrew, else the owner's English, else the
    /// agents' English; anything else: the owner's English, else the agents'). A snapshot without sensors or
    /// extras clears what they would give. `language` is not set: the caller sets it to the same language.
    void take(const VornaSnapshot* snapshot, std::string_view reasonLanguage);

    bool operator==(const Inputs&) const = default;
};

/// The notices of `inputs` at `now`, critical first, then warning, then info, each level in the order the
/// rules made them. Never fails; undefined readings (a temperature or a date that is not a number) give the
/// notice without the number they would have made.
std::vector<NotchNotice> build(const Inputs& inputs, Date now);

/// Whether the owner should look: a warning or critical notice, or a ready build.
bool needsOwner(const NotchNotice& notice);

// ---- The measures the rules share ----

/// The whole minutes from `date` to `now`, cut toward zero; 0 when `date` lies ahead or the difference is not a
/// number, and the largest 64-bit value when it is beyond that.
std::int64_t wholeMinutesSince(Date date, Date now);
/// The whole minutes from `now` to `date`, by the same rules.
std::int64_t wholeMinutesUntil(Date date, Date now);
/// `date` is not later than `now` and lies less than `window` seconds before it.
bool recentWithin(Date date, double window, Date now);
/// The drops by date, newest first; drops of equal dates keep their order in `drops`, and those whose date is
/// not a number come last.
std::vector<const VPNDrop*> newestFirst(const std::vector<VPNDrop>& drops);

}  // namespace NotchNotices

}  // namespace vorna
