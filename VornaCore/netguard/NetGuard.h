// NetGuard: the network guard's vocabulary: its configuration with the guarded links, probe results, link
// health and the failover engine's events, with their JSON forms (dates as seconds since 2001).
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct NetGuardService;

/// The outcome of one probe of one link.
enum class NetGuardResult { ok, failed, portal, absent };

/// What the engine believes about a link. `down`, `portal` and `absent` are unusable; the others usable.
enum class NetGuardHealth { unknown, ok, suspect, down, portal, absent };

std::string_view caseName(NetGuardResult result);
std::string_view caseName(NetGuardHealth health);
bool usable(NetGuardHealth health);

/// One guarded link, in the order of preference.
struct NetGuardLink {
    std::string id;        ///< the network service's identifier
    bool enabled = false;  ///< the guard may use this link
    bool metered = false;  ///< the link costs by volume; probed less often while it stands by

    nlohmann::json toJson() const;
    /// All three keys are required.
    static std::optional<NetGuardLink> fromJson(const nlohmann::json& json);

    bool operator==(const NetGuardLink&) const = default;
};

/// The guard's settings, the whole content of "netguard.json". Times are seconds.
struct NetGuardConfig {
    bool enabled = false;
    bool paused = false;                 ///< no decisions, no ranking
    std::vector<NetGuardLink> links;     ///< in order of preference
    std::optional<std::string> pinned;   ///< the link the user made the active one
    std::optional<Date> pinnedUntil;     ///< none while pinned: until unpinned
    std::optional<Date> pausedUntil;     ///< none while paused: until resumed
    bool autoReturn = true;              ///< return to a more preferred link once it is healthy again
    double interval = 5;                 ///< the normal probe period of a link
    double suspectInterval = 2;          ///< a suspect link's, and every link's while the active one is not ok
    double meteredInterval = 30;         ///< the active link's when it is metered
    double meteredStandbyInterval = 300;  ///< a metered link's behind the active one; 0 or less: probed once
    std::int64_t failuresToLeave = 3;    ///< failed probes in a row that make a link down
    std::int64_t successesToReturn = 6;  ///< good probes in a row a more preferred link needs for a return
    double returnHold = 60;              ///< how long that link must have been ok; longer when links flap
    double penalty = 300;                ///< how long a link that was left stands behind other good links
    double grace = 20;                   ///< after a wake, a reappearance, and before "everything down" at start
    bool notifySwitch = true;            ///< the host's notices: kept and exchanged, read by no rule here
    bool notifyBack = true;
    bool notifyDown = true;
    std::int64_t monthlyWarningMB = 0;   ///< 0: no monthly volume warning

    /// The longest period and the largest count a change may set: beyond them a guard would stop probing or
    /// switching in all but name.
    static constexpr double longestPeriod = 86400;
    static constexpr std::int64_t largestCount = 1000;
    /// Whether a change may set the number key `key` to `value`: periods above 0 and at most `longestPeriod`
    /// ("meteredStandbyInterval" also 0 or below, which stops such probes), counts from 1 to `largestCount`,
    /// "monthlyWarningMB" from 0. True for any other key.
    static bool fits(std::string_view key, double value);
    /// That range in words for people ("above 0 and at most 86400 seconds"); empty for any other key.
    static std::string range(std::string_view key);

    /// A copy with a pause or pin whose end date is not later than `date` cleared. A pause or pin without an
    /// end stays.
    NetGuardConfig current(Date date) const;

    /// A copy with a link appended for every service not yet listed, in the services' order: enabled, and
    /// metered when the service's name holds a word of a phone or modem link. Existing links never change,
    /// and absent services are added too.
    NetGuardConfig merged(const std::vector<NetGuardService>& services) const;

    /// Every key but "pinned", "pinnedUntil" and "pausedUntil", which are left out when none.
    nlohmann::json toJson() const;
    /// `start` with each key that is present and not null taken over; a value of the wrong type, or a link
    /// lacking a key, fails the whole configuration. `start` is the defaults for a file, the configuration in
    /// force for a partial change.
    static std::optional<NetGuardConfig> fromJson(const nlohmann::json& json, const NetGuardConfig& start);
    static std::optional<NetGuardConfig> fromJson(const nlohmann::json& json);

    bool operator==(const NetGuardConfig&) const = default;
};

/// One decision of the failover engine.
struct NetGuardEvent {
    enum class Kind { failover, back, manual, allDown, restored };

    Kind kind = Kind::failover;
    std::optional<std::string> from;  ///< the link active before
    std::optional<std::string> to;    ///< the link active after
    std::optional<NetGuardResult> why;  ///< why a failover happened
    Date date;

    /// "from", "to" and "why" are left out when none.
    nlohmann::json toJson() const;
    /// "kind" and "date" are required.
    static std::optional<NetGuardEvent> fromJson(const nlohmann::json& json);

    bool operator==(const NetGuardEvent&) const = default;
};

std::string_view caseName(NetGuardEvent::Kind kind);

/// The JSON strings of the enumerations, and back; absent for a text that names no case.
nlohmann::json toJson(NetGuardResult result);
nlohmann::json toJson(NetGuardHealth health);
std::optional<NetGuardResult> netGuardResult(const nlohmann::json& json);
std::optional<NetGuardHealth> netGuardHealth(const nlohmann::json& json);

}  // namespace vorna
