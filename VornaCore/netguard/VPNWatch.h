// VPNWatch: follows VPN sessions from one reading to the next and turns a vanished one into a drop record
// with its likely cause; VPNDrop is that record, one element of "vpn-drops.json".
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/netguard/VPNDetect.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna {

/// A tunnel that went away.
struct VPNDrop {
    /// In this order; stored by case name.
    enum class Cause { sleep, network, quiet, unknown };

    std::string name;      ///< the tunnel's name
    Date date;             ///< when the tunnel was first missed
    double lasted = 0;     ///< seconds the session lasted, never negative
    Cause cause = Cause::unknown;
    std::uint64_t recentBytes = 0;  ///< moved in the session's last 600 seconds of being seen
    std::int64_t sameLength = 0;    ///< earlier drops of the tunnel, not by sleep, over 30 minutes and about as long

    /// The date as a number of seconds since 2001 ("787305600.0"), a space and the name.
    std::string id() const;
    /// How it went, for people: "after 7200 s, network, 10000 bytes in its last ten minutes".
    std::string summary() const;

    /// The six keys; the date as seconds since 2001.
    nlohmann::json toJson() const;
    /// All six keys are required; a wrong type or an unknown cause fails.
    static std::optional<VPNDrop> fromJson(const nlohmann::json& json);

    bool operator==(const VPNDrop&) const = default;
};

std::string_view caseName(VPNDrop::Cause cause);

/// A plain value that its owner feeds with readings at its own pace, from one thread at a time, together
/// with the system's sleep and wake notices. Times are the owner's dates; a clock that goes back makes no
/// wake and no negative duration.
struct VPNWatch {
    /// How long a session must have been missing at an update before it counts as dropped.
    static constexpr double debounce = 8;
    /// A longer gap between updates is taken as a sleep nobody announced.
    static constexpr double sleepGap = 60;
    /// A loss within this long before a sleep began, or after the wake, is the sleep's.
    static constexpr double sleepWindow = 60;
    /// A change of the network underneath within this long of the loss explains it.
    static constexpr double networkWindow = 30;
    /// The traffic window of a session.
    static constexpr double trafficWindow = 600;
    /// A session that lasted this long and moved less than `quietBytes` in its window sat idle.
    static constexpr double quietAfter = 600;
    static constexpr std::uint64_t quietBytes = 50'000;
    /// Earlier drops count as the same length when they lasted longer than this and within `sameWithin`.
    static constexpr double sameOver = 1800;
    static constexpr double sameWithin = 300;
    /// A larger step of a 32-bit counter between two updates is a reset, not traffic.
    static constexpr std::uint64_t largestStep = 3'221'225'472;

    struct Session {
        std::string name;
        Date since;  ///< the update at which the session was first seen
        std::pair<std::uint64_t, std::uint64_t> last;  ///< the (in, out) counters at the last update that saw it
        std::vector<std::pair<Date, std::uint64_t>> traffic;  ///< bytes per update, the last 600 s, oldest first
        std::optional<Date> missingSince;
    };

    struct Changes {
        std::vector<std::string> up;  ///< tunnels that came up, in the reading's order
        std::vector<VPNDrop> drops;
    };

    std::map<std::string, Session> sessions;  ///< by the tunnel's name
    std::optional<std::set<std::string>> underlay;
    std::optional<Date> networkChanged;
    std::optional<Date> sleepStarted;
    std::optional<Date> woke;
    std::optional<Date> lastLook;
    bool started = false;

    void willSleep(Date at);
    void didWake(Date at);
    /// Removes the session without a drop.
    void forget(const std::string& name);
    /// Follows the sessions to `reading`; `history` is the earlier drops, in any order.
    Changes update(const VPNDetect::Reading& reading, const std::vector<VPNDrop>& history, Date now);
};

}  // namespace vorna
