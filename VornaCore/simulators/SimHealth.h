// SimHealth: the stored health of the simulator service, as "sim-health.json" keeps it, and the rule "down".
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/simulators/SimulatorDates.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

/// A plain value. Linux has no simulator service of its own, so the file is normally absent: no record, never
/// down. The file's dates are seconds since 1970; "state", "checked", "misses" and "devices" (and "name",
/// "misses", "down" and "checked" of each device) are required.
struct SimHealth {
    /// Stored by its case name.
    enum class State { ok, notResponding, unavailable };

    /// The health of one simulator, by its UDID.
    struct Device {
        std::string name;  ///< the simulator's name as the caller gave it at the last check
        std::int64_t misses = 0;  ///< consecutive probes without an answer in time
        bool down = false;  ///< two or more misses in a row
        std::optional<Date> since;  ///< when `down` became true
        Date checked;
        std::optional<std::int32_t> probePID;  ///< a probe killed at its limit but not reaped
        std::optional<std::uint64_t> probeStart;  ///< that probe's start in microseconds since 1970

        static std::optional<Device> fromJson(const nlohmann::json& json);
        bool operator==(const Device&) const = default;
    };

    static constexpr std::string_view file = "sim-health.json";
    /// A notResponding record older than this many seconds no longer counts as down.
    static constexpr double stale = 600;

    State state = State::ok;
    std::optional<Date> since;  ///< when the current notResponding or unavailable period began
    Date checked = simulatorDistantPast;  ///< when the service was last checked
    std::int64_t misses = 0;  ///< consecutive list probes without an answer in time
    std::optional<std::string> detail;  ///< why the state is not ok
    std::map<std::string, Device> devices;  ///< by UDID
    std::optional<std::int32_t> probePID;
    std::optional<std::uint64_t> probeStart;

    /// The record in the store; absent when the file is missing or does not decode.
    static std::optional<SimHealth> load(const std::filesystem::path& store = VornaStore::directory());

    /// The state is notResponding.
    bool isDown() const;
    /// The state is notResponding and the check lies less than `stale` seconds before `now` (a check after
    /// `now` counts as fresh).
    bool believedDown(Date now) const;

    static std::optional<SimHealth> fromJson(const nlohmann::json& json);
    bool operator==(const SimHealth&) const = default;
};

/// "ok", "notResponding" or "unavailable".
std::string_view caseName(SimHealth::State state);

}  // namespace vorna
