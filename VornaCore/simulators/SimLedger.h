// SimLedger: the booted simulators and who answers for each, as "simulators.json" keeps them, and what the queue reads.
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
#include <vector>

namespace vorna {

/// A plain value. Linux has no simulators of the other platform, so the file is normally absent: no ledger,
/// no simulator takes a slot. The file's dates are seconds since 1970; "devices", "claims" and "updated" are
/// required, "owners" may be left out.
struct SimLedger {
    /// A booted simulator.
    struct Device {
        std::string udid;  ///< upper case
        std::string name;  ///< from the device folder, or "Simulator"
        bool ai = false;  ///< an AI agent booted it
        std::optional<std::int32_t> agent;  ///< the agent process answerable for it
        Date firstSeen;  ///< when this boot was first seen
        Date lastNamed;  ///< the last time an AI process or a queue job used it, or a claim touched it
        bool inJob = false;  ///< a running queue job uses it
        std::uint64_t bytes = 0;  ///< memory of its process tree at the last update
        std::optional<std::int32_t> root;  ///< its "launchd_sim" process; another id means a new boot

        /// Booted by an AI agent and not accounted for by a queue job.
        bool outside() const { return ai && !inJob; }

        static std::optional<Device> fromJson(const nlohmann::json& json);
        bool operator==(const Device&) const = default;
    };

    /// An agent's announcement that it boots or drives a simulator.
    struct Claim {
        std::string key;  ///< a UDID or name as the agent gave it; empty when it named none
        std::optional<std::int32_t> agent;
        Date at;
        std::optional<bool> boots;  ///< absent: may account for a boot; false: uses a booted simulator only

        static std::optional<Claim> fromJson(const nlohmann::json& json);
        bool operator==(const Claim&) const = default;
    };

    static constexpr std::string_view file = "simulators.json";
    /// A ledger updated longer ago than this many seconds is not trusted for slot counts.
    static constexpr double stale = 30;
    /// `current` gives a ledger updated at most this many seconds ago.
    static constexpr double fresh = 60;

    std::map<std::string, Device> devices;  ///< by UDID
    std::optional<std::map<std::string, Date>> owners;  ///< simulators treated as the user's, when marked so
    std::vector<Claim> claims;  ///< oldest first
    Date updated = simulatorDistantPast;  ///< the last update

    /// The ledger in the store, whatever its age; absent when the file is missing or does not decode.
    static std::optional<SimLedger> load(const std::filesystem::path& store = VornaStore::directory());
    /// The stored ledger when it was updated at most `fresh` seconds before `now`.
    static std::optional<SimLedger> current(Date now, const std::filesystem::path& store = VornaStore::directory());

    /// The devices booted by AI agents outside queue jobs, by name in code-point order.
    std::vector<Device> outside() const;
    /// The devices of `outside` not answered for by `agent` (all of them without an agent; those without an
    /// agent always count); 0 when the ledger was updated more than `stale` seconds before `now`.
    std::int64_t takenSlots(std::optional<std::int32_t> agent, Date now) const;

    static std::optional<SimLedger> fromJson(const nlohmann::json& json);
    bool operator==(const SimLedger&) const = default;
};

}  // namespace vorna
