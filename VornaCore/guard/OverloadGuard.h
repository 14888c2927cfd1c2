// OverloadGuard: what the overload guard remembers between samples ("guard.json"), and its text for agents.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna {

/// A plain value owned by its caller; the guard's decision updates it and the guard saves it. Stored as
/// "guard.json" in the store folder in the platform's default form: dates as seconds since 2001, maps keyed by
/// process ids as arrays alternating key and value, absent optionals left out.
struct OverloadGuard {
    /// One process tree stopped with SIGSTOP; identified by `root`.
    struct Paused {
        std::int32_t root = 0;
        std::string name;               ///< shown to agents: the tree's heaviest process or its simulator
        std::vector<std::int32_t> pids; ///< the stopped processes, ascending
        std::uint64_t bytes = 0;        ///< memory of the whole tree when it was stopped
        Date since;

        std::int32_t id() const { return root; }
        nlohmann::json toJson() const;
        /// Needs all five keys.
        static std::optional<Paused> fromJson(const nlohmann::json& json);
        bool operator==(const Paused&) const = default;
    };

    /// One process given a memory ceiling.
    struct Limited {
        std::string name;
        std::uint64_t bytes = 0;                ///< memory at the last decision that saw it
        std::optional<bool> confirmed;          ///< the privileged helper's answer, once it answered
        std::optional<bool> ceilingKill;        ///< set when the process has exited
        std::optional<std::int64_t> megabytes;  ///< the ceiling asked for; absent: the record's `ceilingMB`
        std::optional<std::int32_t> guest;      ///< the guest job the process belongs to

        nlohmann::json toJson() const;
        /// Needs "name" and "bytes".
        static std::optional<Limited> fromJson(const nlohmann::json& json);
        bool operator==(const Limited&) const = default;
    };

    /// The file's name in the store folder.
    static constexpr const char* fileName = "guard.json";

    bool slowing = false;
    std::optional<Date> slowingSince;
    std::optional<Date> releasingSince;
    std::optional<Date> lastRelease;
    std::optional<std::int64_t> releasedCount;
    std::optional<std::map<std::int32_t, Date>> demotedAt;
    std::optional<Date> holdOffUntil;
    std::set<std::int32_t> demoted;
    std::vector<Paused> paused;
    std::optional<Date> hotSince;
    std::optional<Date> calmSince;
    std::optional<Date> deadlySince;
    std::optional<Date> safeSince;
    std::optional<Date> lastPause;
    std::map<std::int32_t, Date> cooldowns;
    std::optional<std::set<std::int32_t>> boosted;
    std::int64_t ceilingMB = 0;  ///< 0 or less: no ceiling for processes started by AI
    std::optional<std::int64_t> guestCeilingMB;
    std::map<std::int32_t, Limited> limited;
    std::set<std::string> aiDevices;
    std::optional<std::map<std::int32_t, std::vector<std::string>>> turnUDIDs;
    std::optional<std::map<std::int32_t, std::vector<std::int32_t>>> turnDevices;

    /// The guard is visibly holding AI work back: slowing, or a tree stopped. Ceilings alone do not count.
    bool isActing() const;

    /// The paragraph for AI agents about the ceiling, the slowing and the stopped trees; absent when there is
    /// nothing to tell.
    std::optional<std::string> agentAdvice() const;

    nlohmann::json toJson() const;
    /// Absent when "slowing", "demoted", "paused", "cooldowns", "ceilingMB", "limited" or "aiDevices" is
    /// missing, or any value (a nested one included) has the wrong type or shape; missing optional keys read
    /// as absent, other keys are ignored.
    static std::optional<OverloadGuard> fromJson(const nlohmann::json& json);

    /// The record in "guard.json" of `store`; absent when the file is missing, unreadable or does not decode.
    /// Never repairs or removes the file.
    static std::optional<OverloadGuard> load(const std::filesystem::path& store);
    /// `load` of the process's store folder.
    static std::optional<OverloadGuard> load();

    bool operator==(const OverloadGuard&) const = default;
};

}  // namespace vorna
