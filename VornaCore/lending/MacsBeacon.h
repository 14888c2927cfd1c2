// MacsBeacon: the last reported state of the owner's other machines, kept in "macs-state.json" for every
// process here to show. It does no networking: the caller asks the peers and writes what they said.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::MacsBeacon {

/// One peer machine as it reported itself. Absent optionals are left out of the file.
struct Mac {
    std::string id;
    std::string name;
    bool reachable = false;
    std::optional<std::string> level;  ///< the peer's load level, as it names it
    std::vector<std::string> reasons;  ///< why it is loaded, in English
    std::optional<std::vector<std::string>> reasonsRu;
    std::optional<std::vector<std::string>> reasonsHe;
    std::int64_t aiTasks = 0;
    std::optional<std::int64_t> queueRunning;
    std::optional<std::int64_t> queueWaiting;

    /// The level is exactly "overloaded" or "critical".
    bool overloaded() const;

    nlohmann::json toJson() const;
    /// Absent when "id", "name", "reachable", "reasons" or "aiTasks" is missing or any key has the wrong type.
    static std::optional<Mac> fromJson(const nlohmann::json& json);
    bool operator==(const Mac&) const = default;
};

/// The reasons in `language` ("ru", "he") when the peer sent them, else in English.
const std::vector<std::string>& reasons(const Mac& mac, std::string_view language);

struct State {
    Date at;  ///< when the peers were asked
    std::vector<Mac> macs;

    /// The store form: dates in ISO 8601.
    nlohmann::json toJson() const;
    static std::optional<State> fromJson(const nlohmann::json& json);
    bool operator==(const State&) const = default;
};

/// A state this old or older counts as stale.
inline constexpr double freshFor = 120.0;
/// How often the caller asks the peers again.
inline constexpr double askEvery = 60.0;
/// A state dated further ahead of the clock than this is refused.
inline constexpr double aheadAtMost = 5.0;
inline constexpr std::string_view fileName = "macs-state.json";

/// "macs-state.json" in the store.
std::filesystem::path url(const std::filesystem::path& store = VornaStore::directory());

/// The state in `from` while it is fresh at `now`: less than `freshFor` old and at most `aheadAtMost` ahead.
/// Nothing when the file is missing, does not decode whole, or is stale.
std::optional<State> load(Date now, const std::filesystem::path& from = url());

/// Saves the state through the store's writer (sorted keys, ISO 8601 dates, replaced in one step); a failed
/// write leaves the old file and is not reported.
void write(const State& state, const std::filesystem::path& to = url());

}  // namespace vorna::MacsBeacon
