// NetTrailHealth: the trail collector's health record ("health.json"), its staleness and overall verdict.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct NetTrailHealth {
    enum class State { starting, ok, learning, degraded, unavailable, off };

    /// A record older than this, unless its collector is unavailable, no longer tells the truth.
    static constexpr double staleAfter = 180;

    State collector = State::starting;
    State names = State::starting;
    State attribution = State::starting;
    std::vector<std::string> detail;
    /// The kernel release the record was written under (the key keeps its name, "macBuild").
    std::string macBuild;
    /// The collector's privilege check; -1 when not set.
    std::int64_t privcheck = -1;
    std::optional<Date> lastSelfTest;
    std::optional<bool> selfTestOK;
    std::optional<double> namedShare;
    std::optional<double> hashedShare;
    std::optional<double> coverage;
    Date updated;
    std::optional<Date> stoppedFromOutside;

    /// A new record, every state starting, updated at `now`.
    explicit NetTrailHealth(Date now = Date::now()) : updated(now) {}

    /// More than `staleAfter` seconds since `updated`, unless the collector is unavailable.
    bool stale(Date now = Date::now()) const;
    /// The collector's own verdict when it is unavailable or off; degraded when stale; starting while any part
    /// starts; ok when all three are; degraded otherwise. Never learning.
    State overall(Date now = Date::now()) const;

    /// The record in the trail folder of `store`; absent when missing or unreadable.
    static std::optional<NetTrailHealth> load(const std::filesystem::path& store = VornaStore::directory());
    /// The running kernel's release (uname), empty when it cannot be read.
    static std::string currentMacBuild();

    static std::string_view stateName(State state);

    bool operator==(const NetTrailHealth&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NetTrailHealth> fromJson(const nlohmann::json& json);
};

}  // namespace vorna
