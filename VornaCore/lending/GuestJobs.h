// GuestJobs: the jobs this machine runs for the owner's other machines, read from "guest-jobs.json".
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorna {

/// One guest job. The file keeps its dates as seconds since 1970 (numbers, fractions allowed).
struct GuestJob {
    std::int32_t pid = 0;  ///< the job's root process on this machine
    std::string host;      ///< the machine the job runs for, as the caller names it
    std::string label;
    Date started;
    std::optional<std::string> repoKey;
    /// The processes held while the job is paused; absent while it runs.
    std::optional<std::vector<std::int32_t>> paused;
    std::optional<Date> pausedSince;
    std::optional<std::string> pausedReason;
    /// The start-time stamp of each held process, index for index with `paused`; 0 for no stamp.
    std::optional<std::vector<std::uint64_t>> pausedStarts;

    /// The job in `value`; absent when a required key is missing or any key holds a value of the wrong type.
    static std::optional<GuestJob> fromJson(const nlohmann::json& value);

    bool operator==(const GuestJob&) const = default;
};

namespace GuestJobs {

inline constexpr std::string_view fileName = "guest-jobs.json";

/// "guest-jobs.json" in the store.
std::filesystem::path path(const std::filesystem::path& store = VornaStore::directory());

/// Every recorded job in file order; empty when the file is missing, unreadable or does not decode whole.
std::vector<GuestJob> all(const std::filesystem::path& store = VornaStore::directory());

/// The root pids of the recorded jobs whose process still exists: above 0 and answering a probe that sends no
/// signal (a process of another user, which refuses it, exists too). Changes nothing.
std::unordered_set<std::int32_t> pids(const std::filesystem::path& store = VornaStore::directory());

/// The process ids the live jobs hold paused: the union of their `paused` lists. A job whose root has ended
/// adds nothing; the held ids themselves are not tested. Changes nothing.
std::unordered_set<std::int32_t> heldPids(const std::filesystem::path& store = VornaStore::directory());

/// The roots and every id whose chain of parents in `parents` (child to parent) reaches a root, each once.
/// A root need not be a key of `parents`; a cycle in the map cannot make it loop.
std::unordered_set<std::int32_t> trees(const std::unordered_set<std::int32_t>& roots,
                                       const std::unordered_map<std::int32_t, std::int32_t>& parents);

}  // namespace GuestJobs
}  // namespace vorna
