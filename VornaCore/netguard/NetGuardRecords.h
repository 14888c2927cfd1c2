// NetGuardRecords: the network guard's traffic, status and history records and their JSON forms.
#pragma once

#include "VornaCore/netguard/NetGuard.h"
#include "VornaCore/netguard/NetGuardService.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// The traffic of one link: this calendar month's, and the current episode's as the active link.
struct NetGuardUsage {
    std::string month;              ///< "%04d-%02d" of the month `monthBytes` belongs to
    std::uint64_t monthBytes = 0;   ///< carried in `month`, active or not
    std::uint64_t episodeBytes = 0;  ///< carried as the active link since it last became an event's target
    bool warned = false;            ///< the monthly warning was given in `month`; set by whoever gives it
    std::optional<std::uint64_t> last;  ///< the counter at the previous reading; in memory only, never written

    /// Counts a fresh reading of the interface's cumulative counter. A counter below `last` is taken to have
    /// wrapped at 32 bits; a difference above 1,999,999,999 bytes (a reset or a jump) is dropped. The first
    /// reading only sets the baseline. A new `month` starts the month's count and its warning afresh.
    void add(std::uint64_t counter, bool inUse, const std::string& currentMonth);
    void newEpisode() { episodeBytes = 0; }
    /// The next reading only sets a new baseline.
    void forgetCounter() { last.reset(); }

    /// The four keys, never "last".
    nlohmann::json toJson() const;
    /// All four keys are required.
    static std::optional<NetGuardUsage> fromJson(const nlohmann::json& json);

    bool operator==(const NetGuardUsage&) const = default;
};

/// One configured link as the status shows it.
struct NetGuardLinkStatus {
    NetGuardService service;
    bool enabled = false;
    bool metered = false;
    NetGuardHealth health = NetGuardHealth::unknown;  ///< unknown when the engine has no state for it
    std::optional<NetGuardUsage> usage;               ///< kept for metered links from their first count

    const std::string& id() const { return service.id; }

    /// "usage" is left out when none.
    nlohmann::json toJson() const;
    /// "usage" may be missing or null; the other keys are required.
    static std::optional<NetGuardLinkStatus> fromJson(const nlohmann::json& json);

    bool operator==(const NetGuardLinkStatus&) const = default;
};

/// The guard's state at one moment, as other programs of the family read it.
struct NetGuardStatus {
    bool enabled = false;
    bool paused = false;
    std::optional<std::string> pinned;
    std::optional<Date> pausedUntil;
    std::optional<Date> pinnedUntil;
    std::optional<std::string> active;
    bool onBackup = false;         ///< a link is active and it is not the first enabled one
    std::optional<Date> since;     ///< when the current backup spell began
    bool everythingDown = false;
    bool refused = false;          ///< the system did not follow the ranking, which is suspended
    /// Links cannot be switched: interfaces cannot be ranked here, or the last ranking call failed and none has
    /// worked since. The active link is then only the guard's choice.
    bool cannotSwitch = false;
    bool ranking = false;          ///< interfaces are pushed down: the ranking said it ranked them
    /// Why links cannot be switched, for people, while `cannotSwitch`.
    std::optional<std::string> rankFailure;
    /// The interface the kernel's route goes through when it is not the active link's: traffic stays on the
    /// system's choice, whatever the guard chose.
    std::optional<std::string> systemRoute;
    std::vector<NetGuardLinkStatus> links;  ///< the configured links whose service is listed, in order
    Date date = Date::now();

    /// The name of the listed link `id`, else the id.
    std::string linkName(const std::string& id) const;
    /// The name of the listed link on interface `bsd`, else the interface.
    std::string interfaceName(const std::string& bsd) const;

    /// "pinned", "pausedUntil", "pinnedUntil", "active", "since", "rankFailure" and "systemRoute" are left out
    /// when none.
    nlohmann::json toJson() const;
    /// The other nine keys are required.
    static std::optional<NetGuardStatus> fromJson(const nlohmann::json& json);

    bool operator==(const NetGuardStatus&) const = default;
};

/// One event of the failover engine as recorded in the history.
struct NetGuardHistoryEntry {
    NetGuardEvent event;
    std::optional<std::string> fromName;  ///< the name of the service the event came from
    std::optional<std::string> toName;
    std::optional<std::uint64_t> bytes;   ///< a failover's or return's bytes of the link left

    /// "fromName", "toName" and "bytes" are left out when none.
    nlohmann::json toJson() const;
    /// "event" is required.
    static std::optional<NetGuardHistoryEntry> fromJson(const nlohmann::json& json);
    /// The event for people: "failover Wi-Fi (wlp2s0) → Ethernet (enp3s0), failed".
    std::string line() const;

    bool operator==(const NetGuardHistoryEntry&) const = default;
};

}  // namespace vorna
