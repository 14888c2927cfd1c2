// NetGuardEngine: which network link the machine should use, with the hysteresis that keeps it from flapping.
#pragma once

#include "VornaCore/netguard/NetGuard.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// A plain value that its owner drives from one queue at a time: it tells the engine the configuration,
/// wake-ups, which interfaces are there and every probe's result, asks which links are due, and asks for a
/// decision. It never touches the system.
///
/// Times (`at`) are seconds on the caller's one steady clock; the calendar date written into events is the
/// separate `date` of `decide`. A link without an entry in `states` counts as a fresh state (`unknown`).
class NetGuardEngine {
public:
    /// Failovers within this many seconds lengthen the return hold threefold or tenfold ...
    static constexpr double flapWindow = 600;
    /// ... and six within this many tenfold.
    static constexpr double flapStable = 1800;

    struct LinkState {
        NetGuardHealth health = NetGuardHealth::unknown;
        std::int64_t failures = 0;          ///< failed probes in a row
        std::int64_t successes = 0;         ///< good probes in a row
        std::optional<double> okSince;      ///< the first good probe of the current run
        std::optional<double> lastProbe;    ///< none: probe at once
        double penalizedUntil = 0;          ///< until then the link stands behind other good ones
        double graceUntil = 0;              ///< until then failed probes do not count
        double wakingUntil = 0;             ///< until then an absent interface does not count

        bool operator==(const LinkState&) const = default;
    };

    explicit NetGuardEngine(NetGuardConfig config = NetGuardConfig());

    const NetGuardConfig& config() const { return config_; }
    const std::map<std::string, LinkState>& states() const { return states_; }
    /// None before the first choice, while the guard is off, or when no usable link was found.
    const std::optional<std::string>& active() const { return active_; }
    /// `allDown` was given and neither `restored` nor `failover` since.
    bool everythingDown() const { return everythingDown_; }

    void update(NetGuardConfig config);
    /// The machine woke: every link is probed at once and for `grace` no failure or absence counts.
    void woke(double at);
    /// The guard starts: for `window` seconds absent interfaces do not count, nor is everything declared down.
    void starting(double at, double window);
    void presence(const std::string& id, bool present, double at);
    void record(const std::string& id, NetGuardResult result, double at);
    /// The hold a return needs now, lengthened while links flap.
    double returnHold(double at) const;
    /// Moves `active` and gives this decision's events (at most two), each dated `date`.
    std::vector<NetGuardEvent> decide(double at, Date date);
    /// The enabled links to probe now, in the order of preference.
    std::vector<std::string> due(double at) const;

    bool operator==(const NetGuardEngine&) const = default;

private:
    NetGuardConfig config_;
    std::map<std::string, LinkState> states_;
    std::optional<std::string> active_;
    bool everythingDown_ = false;
    std::vector<double> failovers_;
    std::optional<double> startedAt_;

    LinkState stateOf(const std::string& id) const;
    bool guardOff() const { return !config_.enabled || config_.paused; }
};

}  // namespace vorna
