// ZombieReport: how many zombie processes the machine holds and which parents hold the most of them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

namespace ProcFs {
struct Stat;
}

/// Carried in a snapshot; its JSON keys are the field names.
struct ZombieReport {
    /// A process that has not reaped its dead children.
    struct Parent {
        std::int32_t pid = 0;
        std::string name;  ///< the kernel's short command name, or "?" when the parent was not in the listing
        int count = 0;     ///< zombies among its children

        nlohmann::json toJson() const;
        /// Absent when a key is missing or a value has the wrong type; other keys are ignored.
        static std::optional<Parent> fromJson(const nlohmann::json& json);

        bool operator==(const Parent&) const = default;
    };

    int count = 0;                ///< every zombie of the machine, not only those of the listed parents
    std::vector<Parent> parents;  ///< at most three, the one with the most zombies first

    /// Reads ROOT/proc once: every process whose state is "Z" counts for its parent. A process that cannot be
    /// read (gone meanwhile, damaged line) is skipped; an unreadable ROOT/proc gives count 0 and no parents.
    /// Parents with equal counts are listed by ascending pid.
    static ZombieReport read(const std::string& root = "/");

    /// The report of a listing already read: the "stat" lines of every process of one pass over /proc (as
    /// `ProcessTable::read` hands them over). Gives what `read` gives for the same lines.
    static ZombieReport of(const std::vector<ProcFs::Stat>& stats);

    nlohmann::json toJson() const;
    /// Absent when a key is missing, a value has the wrong type or any parent fails to read.
    static std::optional<ZombieReport> fromJson(const nlohmann::json& json);

    bool operator==(const ZombieReport&) const = default;
};

}  // namespace vorna
